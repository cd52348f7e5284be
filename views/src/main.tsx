// The page: draws the controller's model and asks for a full snapshot once on load.
import { render } from "preact";
import "../../page/style.css";
import type { Patch } from "./protocol";
import { App, Splash } from "./frame";
import { applyPatch, current, onRedraw, send } from "./store";

const root = document.getElementById("root")!;

// The first frames show the splash alone, so its logo is up as soon as it has loaded; the content
// is drawn beneath it two frames later, long before the splash goes.
let contentReady = false;
const onSplashShown = () => {
  if (contentReady) return;
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      contentReady = true;
      draw();
    }),
  );
};

function draw() {
  const m = current();
  render(
    m && m.settings ? (
      <App m={m} contentReady={contentReady} onSplashShown={onSplashShown} />
    ) : (
      <Splash onShown={onSplashShown} />
    ),
    root,
  );
}
onRedraw(draw);

window.varkestoView = { apply: (patch: Patch) => applyPatch(patch) };
applyPatch({});
send({ type: "snapshot" });
