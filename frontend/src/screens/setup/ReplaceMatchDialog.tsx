import { Modal } from "../shared/Modal";

interface ReplaceMatchDialogProps {
  busy: boolean;
  onCancel(): void;
  onConfirm(): void;
  /** A fixture rather than a match would be replaced. */
  fixture: boolean;
}

// A modal dialog focuses its autofocus element when it opens; React's own
// autoFocus sets no attribute and would lose to the dialog's close button.
function markAutofocus(element: HTMLButtonElement | null): void {
  element?.setAttribute("autofocus", "");
}

/** Confirms replacing an unfinished match or fixture; the server keeps it in History. */
export function ReplaceMatchDialog({ busy, onCancel, onConfirm, fixture }: ReplaceMatchDialogProps) {
  const kind = fixture ? "fixture" : "match";
  const what = fixture ? "fixture and its results" : "match";
  return (
    <Modal title={`Replace the unfinished ${kind}?`} onClose={onCancel} closeDisabled={busy}>
      <p>{`The current ${what} will be saved in History so you can return to it.`}</p>
      <div className="button-row end">
        <button type="button" className="button secondary" ref={markAutofocus} disabled={busy} onClick={onCancel}>
          {`Keep current ${kind}`}
        </button>
        <button type="button" className="button primary" disabled={busy} onClick={onConfirm}>
          Replace and start
        </button>
      </div>
    </Modal>
  );
}
