import { render } from "preact";
import "../../page/style.css";

function Splash() {
  return (
    <div class="splash">
      <img src="/logo.png" alt="VARKESTO" />
    </div>
  );
}

render(<Splash />, document.getElementById("root")!);
