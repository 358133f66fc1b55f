import { entryLabel, type QueuedEntry } from "./entryQueue";

type HeldEntriesProps =
  | {
      held: readonly QueuedEntry[];
      canSend: boolean;
      onSend(): void;
      onClear(): void;
      over?: undefined;
    }
  | {
      held: readonly QueuedEntry[];
      /** Left from a leg or game that is over: never sent into another, only cleared. */
      over: "leg" | "game";
      onClear(): void;
      canSend?: undefined;
      onSend?: undefined;
    };

/** The presses that were not sent, for the scorer to send or clear. */
export function HeldEntries({ held, canSend, onSend, onClear, over }: HeldEntriesProps) {
  const labels = held.map(entryLabel).join(", ");
  return (
    <div className="alert warning inline inline-error" role="status">
      <span>{over === undefined ? `Not sent: ${labels}.` : `Not sent, from the finished ${over}: ${labels}.`}</span>
      <span className="button-row">
        {onSend !== undefined && (
          <button type="button" className="button secondary compact" disabled={!canSend} onClick={onSend}>
            Send
          </button>
        )}
        <button type="button" className="button secondary compact" onClick={onClear}>
          Clear
        </button>
      </span>
    </div>
  );
}
