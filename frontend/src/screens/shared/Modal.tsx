import { X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { focusedByClick, giveFocusBack } from "./clickFocus";

interface ModalProps {
  title: string;
  onClose(): void;
  children: ReactNode;
  closeLabel?: string;
  /** While true, neither the close button nor Escape closes the dialog. */
  closeDisabled?: boolean;
  /**
   * The dialog itself takes the focus as it opens, not its first button: a
   * key typed as it appears then presses nothing in it.
   */
  focusSelf?: boolean;
  onKeyDown?(event: KeyboardEvent<HTMLDialogElement>): void;
}

/**
 * Shows a dialog element modally as soon as it mounts and gives the focus
 * back to its opener when it goes. Escape calls `onClose` unless
 * `closeDisabled`; attach the returned ref to the dialog.
 */
export function useModalDialog(
  onClose: () => void,
  closeDisabled: boolean,
  focusSelf = false,
): RefObject<HTMLDialogElement | null> {
  const dialog = useRef<HTMLDialogElement>(null);
  // Whatever had the focus when the dialog opened gets it back when it goes
  // away, as it had it: a button clicked to open the dialog counts as clicked
  // again, so the keys typed next are not its. Read while rendering, before
  // a field inside takes the focus.
  const [opener] = useState(() => {
    const active = document.activeElement;
    return active instanceof HTMLElement ? { element: active, byClick: focusedByClick(active) } : null;
  });
  const latest = useRef({ onClose, closeDisabled });
  // eslint-disable-next-line react-hooks/refs -- the Escape listener must see this render's props before any effect runs
  latest.current = { onClose, closeDisabled };

  useEffect(() => {
    const element = dialog.current;
    if (element === null) return;
    if (focusSelf) element.setAttribute("autofocus", "");
    if (typeof element.showModal === "function") {
      if (!element.open) element.showModal();
    } else {
      element.setAttribute("open", "");
    }
    if (focusSelf && document.activeElement !== element) element.focus();
    // Escape raises "cancel"; the owner decides whether the dialog closes.
    const onCancel = (event: Event) => {
      event.preventDefault();
      if (!latest.current.closeDisabled) latest.current.onClose();
    };
    element.addEventListener("cancel", onCancel);
    return () => {
      element.removeEventListener("cancel", onCancel);
      // The opener may be gone (a checkout that won the leg) or disabled.
      if (opener !== null && opener.element !== document.body && opener.element.isConnected) {
        giveFocusBack(opener.element, opener.byClick);
      }
    };
  }, [opener, focusSelf]);
  return dialog;
}

/** A modal dialog frame, shown as soon as it mounts. */
export function Modal({
  title,
  onClose,
  children,
  closeLabel = "Close dialog",
  closeDisabled = false,
  focusSelf = false,
  onKeyDown,
}: ModalProps) {
  const dialog = useModalDialog(onClose, closeDisabled, focusSelf);

  return (
    <dialog
      ref={dialog}
      className="modal"
      aria-label={title}
      tabIndex={focusSelf ? -1 : undefined}
      onKeyDown={onKeyDown}
    >
      <header className="modal-header">
        <h2>{title}</h2>
        <button
          type="button"
          className="icon-button"
          aria-label={closeLabel}
          title={closeLabel}
          disabled={closeDisabled}
          onClick={onClose}
        >
          <X size={18} aria-hidden />
        </button>
      </header>
      <div className="modal-body">{children}</div>
    </dialog>
  );
}
