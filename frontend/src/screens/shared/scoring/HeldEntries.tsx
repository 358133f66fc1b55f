import { entryLabel, type QueuedEntry } from "./entryQueue";

interface HeldEntriesProps {
  held: readonly QueuedEntry[];
  canSend: boolean;
  onSend(): void;
  onClear(): void;
}

/** The presses a failure stopped before they were sent, for the scorer to send or clear. */
export function HeldEntries({ held, canSend, onSend, onClear }: HeldEntriesProps) {
  return (
    <div className="alert warning inline inline-error" role="status">
      <span>{`Not sent: ${held.map(entryLabel).join(", ")}.`}</span>
      <span className="button-row">
        <button type="button" className="button secondary compact" disabled={!canSend} onClick={onSend}>
          Send
        </button>
        <button type="button" className="button secondary compact" onClick={onClear}>
          Clear
        </button>
      </span>
    </div>
  );
}
