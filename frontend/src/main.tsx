import { pageMode } from "./session/mode";
import { SessionController } from "./session/session";
import { loadUntilMounted } from "./shell/firstLoad";
import "./styles.css";

// The session starts before the screens' code has arrived: the event stream
// opens while the browser still fetches and compiles React and the screens
// (preloaded beside this script), so the first state is usually there for
// their first render. This module therefore imports nothing of React.
const root = document.getElementById("root");
if (root !== null) {
  const mode = pageMode(window.location.pathname);
  const session = new SessionController(mode);
  session.start();
  loadUntilMounted(root, () => import("./shell/mount").then(({ mount }) => mount(root, mode, session)), session);
}
