import { Delete } from "lucide-react";
import type { FormEvent, RefObject } from "react";
import { cleanTotal, KEYPAD_ROWS, leavesAfter, QUICK_TOTALS, submitLabel, type KeypadKey } from "./entry";

interface TotalEntryProps {
  /** The total field, for the panel to give the focus back after a turn. */
  fieldRef?: RefObject<HTMLInputElement | null>;
  typed: string;
  /** The typed total is for the turn being played, with nothing before it on its way. */
  typedForNow: boolean;
  /** What the field's side has left before this total. */
  remaining: number;
  /** Whose total the field takes, when it is not the turn being played. */
  owner?: string | null;
  /** The keys take presses: they stay live while earlier turns save. */
  ready: boolean;
  /** Earlier turns are still on their way. */
  saving: boolean;
  /** The phone's focused layout: no quick totals and no on-screen keyboard. */
  focused: boolean;
  onType(typed: string): void;
  onKey(key: KeypadKey): void;
  onSubmit(): void;
  onBust(): void;
}

/** Entry of a whole turn as its total: field, quick totals, keypad, bust and submit. */
export function TotalEntry({
  fieldRef,
  typed,
  typedForNow,
  remaining,
  owner = null,
  ready,
  saving,
  focused,
  onType,
  onKey,
  onSubmit,
  onBust,
}: TotalEntryProps) {
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit();
  };
  return (
    <form className="total-entry" onSubmit={submit}>
      <div className="total-line">
        <label className="field total-field">
          <span>Turn total</span>
          <input
            ref={fieldRef}
            value={typed}
            placeholder="0"
            inputMode={focused ? "none" : "numeric"}
            autoComplete="off"
            enterKeyHint="done"
            disabled={!ready}
            onChange={(event) => onType(cleanTotal(event.target.value))}
          />
        </label>
        <p className="leaves">
          <span className="muted small" title={owner === null ? undefined : `For ${owner}`}>
            {owner === null ? "Leaves" : `For ${owner} · Leaves`}
          </span>
          <strong>{leavesAfter(remaining, typed)}</strong>
        </p>
      </div>
      {!focused && (
        <div className="quick-totals" role="group" aria-label="Quick totals">
          {QUICK_TOTALS.map((total) => (
            <button
              key={total}
              type="button"
              className="button compact"
              disabled={!ready}
              onClick={() => onType(`${total}`)}
            >
              {total}
            </button>
          ))}
        </div>
      )}
      <div className="keypad">
        {KEYPAD_ROWS.flat().map((key) => (
          <KeypadButton key={key} padKey={key} disabled={!ready} onPress={() => onKey(key)} />
        ))}
      </div>
      <div className="entry-actions">
        <button type="button" className="button danger" disabled={!ready} onClick={onBust}>
          Record bust
        </button>
        <button type="submit" className="button primary" disabled={!ready || typed === ""}>
          {submitLabel(typed, remaining, saving, typedForNow)}
        </button>
      </div>
    </form>
  );
}

function KeypadButton({ padKey, disabled, onPress }: { padKey: KeypadKey; disabled: boolean; onPress(): void }) {
  if (padKey === "clear") {
    return (
      <button type="button" className="button key" aria-label="Clear total" disabled={disabled} onClick={onPress}>
        C
      </button>
    );
  }
  if (padKey === "delete") {
    return (
      <button type="button" className="button key" aria-label="Delete digit" disabled={disabled} onClick={onPress}>
        <Delete size={18} aria-hidden />
      </button>
    );
  }
  return (
    <button type="button" className="button key" disabled={disabled} onClick={onPress}>
      {padKey}
    </button>
  );
}
