import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./shell/App";
import { pageMode } from "./session/mode";
import "./styles.css";

const root = document.getElementById("root");
if (root !== null) {
  createRoot(root).render(
    <StrictMode>
      <App mode={pageMode(window.location.pathname)} />
    </StrictMode>,
  );
}
