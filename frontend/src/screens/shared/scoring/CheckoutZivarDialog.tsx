import { Modal } from "../Modal";
import { useErrorClearedOnLeave } from "../commandError";
import { scoringReady, type Session } from "../../../session/useSession";
import { CHECKOUT_CHOICES } from "./entry";
import { InlineError } from "../InlineError";

interface CheckoutZivarDialogProps {
  session: Session;
  onChoose(zivar: number): void;
  onCancel(): void;
}

/** Asks how many zivar finished the leg before a checkout total is sent. */
export function CheckoutZivarDialog({ session, onChoose, onCancel }: CheckoutZivarDialogProps) {
  const ready = scoringReady(session);
  useErrorClearedOnLeave(session, true, ["score"]);
  return (
    <Modal title="Checkout zivar" onClose={onCancel} closeDisabled={session.busy}>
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
