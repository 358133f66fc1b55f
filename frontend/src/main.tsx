import { pageMode } from "./session/mode";
import { SessionController } from "./session/session";
import { loadUntilMounted } from "./shell/firstLoad";
// The shell's sheets come with the entry: index.html's loading line and the
// panel of a failed first load (firstLoad) need them before the screens
// arrive. The screens bring their own after these: screens/shared's through
// the shell's mount, each feature's with the feature's code.
import "./shell/theme.css";
import "./shell/shell.css";
import "./shell/notices.css";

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
