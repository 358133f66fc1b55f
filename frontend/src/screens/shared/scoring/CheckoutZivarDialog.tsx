import type { KeyboardEvent } from "react";
import { Modal } from "../Modal";
import { useErrorClearedOnLeave } from "../commandError";
import { scoringReady, type Session } from "../../../session/useSession";
import { CHECKOUT_CHOICES, type KeypadKey } from "./entry";
import { InlineError } from "../InlineError";

interface CheckoutZivarDialogProps {
  session: Session;
  onChoose(zivar: number): void;
  onCancel(): void;
  /** A digit or delete typed while the question is open: it belongs to the turn total field behind it. */
  onKey?(key: KeypadKey): void;
  /** Enter typed on the question itself: the field's total joins the line behind the checkout. */
  onRecord?(): void;
}

/**
 * Asks how many zivar finished the leg before a checkout total is sent. Only
 * a click, a chosen button or Escape answers it: the question takes the
 * focus itself as it opens, and what a fast typist types on meanwhile goes
 * to the turn total field behind it, for the turns after the checkout.
 */
export function CheckoutZivarDialog({ session, onChoose, onCancel, onKey, onRecord }: CheckoutZivarDialogProps) {
  const ready = scoringReady(session);
  useErrorClearedOnLeave(session, true, ["score"]);
  const typedOn = (event: KeyboardEvent<HTMLDialogElement>) => {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const key = event.key;
    if (/^[0-9]$/.test(key) && onKey !== undefined) {
      onKey(key as KeypadKey);
    } else if (key === "Backspace" && onKey !== undefined) {
      onKey("delete");
    } else if (key === "Enter" && event.target === event.currentTarget && onRecord !== undefined) {
      onRecord();
    } else {
      return;
    }
    event.preventDefault();
  };
  return (
    <Modal title="Checkout zivar" onClose={onCancel} closeDisabled={session.busy} focusSelf onKeyDown={typedOn}>
      <p>How many zivar did you use to finish the leg?</p>
      <div className="checkout-choices">
        {CHECKOUT_CHOICES.map((choice) => (
          <button
            key={choice.zivar}
            type="button"
            className="button primary"
            disabled={!ready}
            onClick={() => onChoose(choice.zivar)}
          >
            {choice.label}
          </button>
        ))}
      </div>
      <InlineError session={session} visible />
      <div className="button-row end">
        <button type="button" className="button secondary" disabled={session.busy} onClick={onCancel}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}
