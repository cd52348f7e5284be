// The page: draws the controller's model and asks for a full snapshot once on load.
import { render } from "preact";
import "../../page/style.css";
import type { ViewModel } from "./protocol";
import { App, Splash } from "./frame";
import { applyPatch, current, onRedraw, send } from "./store";

const root = document.getElementById("root")!;
onRedraw(() => {
  const m = current();
  render(m && m.settings ? <App m={m} /> : <Splash />, root);
});

window.varkestoView = { apply: (patch: Partial<ViewModel>) => applyPatch(patch) };
applyPatch({});
send({ type: "snapshot" });
