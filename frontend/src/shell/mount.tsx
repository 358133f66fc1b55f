import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import type { PageMode } from "../session/mode";
import type { SessionController } from "../session/session";
import { App } from "./App";

/** Renders the page in `root` around the session the entry has already started. */
export function mount(root: HTMLElement, mode: PageMode, session: SessionController): void {
  createRoot(root).render(
    <StrictMode>
      <App mode={mode} controller={session} />
    </StrictMode>,
  );
}
