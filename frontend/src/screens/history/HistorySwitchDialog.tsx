import { Modal } from "../shared/Modal";

interface HistorySwitchDialogProps {
  /** Not action-ready: both buttons wait. */
  busy: boolean;
  onCancel(): void;
  onConfirm(): void;
}

/** Confirms leaving an unfinished match or fixture for a saved record. */
export function HistorySwitchDialog({ busy, onCancel, onConfirm }: HistorySwitchDialogProps) {
  return (
    <Modal title="Switch the active match or fixture?" onClose={onCancel} closeDisabled={busy}>
      <p>
        The current unfinished match or fixture will be saved so you can return to it. Phones and live graphics will
        follow the selected record.
      </p>
      <div className="button-row end">
        <button type="button" className="button secondary" disabled={busy} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={busy} onClick={onConfirm}>
          Save current and switch
        </button>
      </div>
    </Modal>
  );
}
