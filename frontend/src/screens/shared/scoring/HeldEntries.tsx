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
      /**
       * Never sent, only cleared: left from a leg or game that is over, or
       * pressed for a side's turn that was recorded without them (or that
       * another side now throws).
       */
      over: "leg" | "game" | { side: string; recorded: boolean };
      onClear(): void;
      canSend?: undefined;
      onSend?: undefined;
    };

/** The presses that were not sent, for the scorer to send or clear. */
export function HeldEntries({ held, canSend, onSend, onClear, over }: HeldEntriesProps) {
  const labels = held.map(entryLabel).join(", ");
  return (
    <div className="alert warning inline inline-error" role="status">
      <span>{`Not sent${from(over)}: ${labels}.`}</span>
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

function from(over: HeldEntriesProps["over"]): string {
  if (over === undefined) return "";
  if (typeof over === "string") return `, from the finished ${over}`;
  return `, from ${over.side}’s ${over.recorded ? "recorded " : ""}turn`;
}
