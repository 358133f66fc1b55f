import { Smartphone, Unplug } from "lucide-react";
import type { PageMode } from "../session/mode";
import type { StartupError } from "../session/errors";

interface StartupErrorPanelProps {
  error: StartupError;
  onRetry(): void;
}

/** Replaces the screens while the page cannot connect. */
export function StartupErrorPanel({ error, onRetry }: StartupErrorPanelProps) {
  return (
    <section className="panel state-panel" role="alert">
      <Unplug size={32} aria-hidden className="state-icon" />
      <h1>{error.title}</h1>
      <p>{error.message}</p>
      <button type="button" className="button primary" onClick={onRetry}>
        Try again
      </button>
      {error.details !== undefined && error.details !== "" && (
        <details className="technical-details">
          <summary>Technical details</summary>
          <pre>{error.details}</pre>
        </details>
      )}
    </section>
  );
}

/** Shown until the first snapshot arrives. */
export function ConnectingPanel({ mode }: { mode: PageMode }) {
  return (
    <section className="panel state-panel" aria-busy="true">
      <h1>Connecting…</h1>
      <p className="muted">
        {mode === "desktop" ? "Starting the scoring service." : "Keep the desktop app open on the same network."}
      </p>
    </section>
  );
}

/** Shown on a phone while the desktop has no match. */
export function WaitingPanel() {
  return (
    <section className="panel state-panel">
      <Smartphone size={32} aria-hidden className="state-icon" />
      <h1>Waiting for a match</h1>
      <p className="muted">Start a match on the desktop.</p>
    </section>
  );
}
