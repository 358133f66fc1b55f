// The screens' code arrives after the entry: on a venue's Wi-Fi its fetch
// can fail while the page opens. The page then says what happened in plain
// DOM (React is part of what did not arrive) and loads it again by itself,
// every few seconds, when the browser is back online and when the event
// stream delivers a state (the network works again), or at "Try again".

import type { PageMode } from "../session/mode";
import { loadFailurePanel } from "./boot";

/** How long the page waits between tries while nothing else prompts one. */
export const RETRY_MS = 3_000;

/** The part of the session the loader watches: whether the event stream delivers states. */
export interface StateSource {
  readonly mode: PageMode;
  subscribe(listener: () => void): () => void;
  getState(): { connected: boolean };
}

/**
 * Runs `load` until it succeeds, showing its failures in `root`. `load`
 * fetches the screens and mounts them into `root`, replacing what is shown.
 */
export function loadUntilMounted(root: HTMLElement, load: () => Promise<void>, session: StateSource): void {
  let running = false;
  let done = false;
  let timer: number | undefined;
  let connected = session.getState().connected;

  const stop = () => {
    done = true;
    window.clearTimeout(timer);
    unsubscribe();
    window.removeEventListener("online", attempt);
  };

  function attempt(): void {
    if (running || done) return;
    running = true;
    window.clearTimeout(timer);
    load().then(
      () => {
        running = false;
        stop();
      },
      (error: unknown) => {
        running = false;
        if (done) return;
        // A broadcast source shows nothing rather than a message on air.
        if (session.mode !== "overlay") showFailure(root, session.mode, error, attempt);
        timer = window.setTimeout(attempt, RETRY_MS);
      },
    );
  }

  // A state from the stream, the first or the first after a break, says the
  // desktop can be reached again.
  const unsubscribe = session.subscribe(() => {
    const now = session.getState().connected;
    if (now && !connected) attempt();
    connected = now;
  });
  window.addEventListener("online", attempt);
  attempt();
}

const FAILURE_ID = "first-load-failure";

/** Shows the failure panel, or brings the one shown up to date (keeping its focus). */
function showFailure(root: HTMLElement, mode: PageMode, error: unknown, retry: () => void): void {
  const details = error instanceof Error ? error.message : String(error);
  const shown = document.getElementById(FAILURE_ID);
  if (shown !== null && root.contains(shown)) {
    const pre = shown.querySelector("pre");
    if (pre !== null) pre.textContent = details;
    return;
  }
  const panel = loadFailurePanel(document, FAILURE_ID, mode === "phone", retry);
  const folded = document.createElement("details");
  folded.className = "technical-details";
  const summary = document.createElement("summary");
  summary.textContent = "Technical details";
  const pre = document.createElement("pre");
  pre.textContent = details;
  folded.append(summary, pre);
  panel.append(folded);
  root.replaceChildren(panel);
}
