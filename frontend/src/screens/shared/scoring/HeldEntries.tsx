import { useEffect, useRef } from "react";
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
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // Beside a phone's keypad it may sit below the fold; it must not go unseen.
    box.current?.scrollIntoView?.({ block: "nearest" });
  }, []);
  const labels = held.map(entryLabel).join(", ");
  return (
    <div ref={box} className="alert warning inline inline-error" role="status">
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
