import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import type { PageMode } from "../session/mode";
import type { SessionController } from "../session/session";
// The sheets of screens/shared, imported ahead of the screens so that they
// come before any feature's sheet, and in this order: a later sheet may
// refine an earlier one's rule of the same weight.
import "../screens/shared/shared.css";
import "../screens/shared/scoring/scoring.css";
import "../screens/shared/card/card.css";
import "../screens/shared/forms.css";
import "../screens/shared/summary.css";
import { App } from "./App";

/** Renders the page in `root` around the session the entry has already started. */
export function mount(root: HTMLElement, mode: PageMode, session: SessionController): void {
  createRoot(root).render(
    <StrictMode>
      <App mode={mode} controller={session} />
    </StrictMode>,
  );
}
