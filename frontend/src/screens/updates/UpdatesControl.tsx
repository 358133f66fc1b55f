import { Download } from "lucide-react";
import { useEffect, useState, useSyncExternalStore } from "react";
import { inDesktopWindow } from "../../session/native";
import { Modal } from "../shared/Modal";
import { channelLine, downloadedLine, downloadPercent, mainAction, statusLine } from "./updateText";
import { UpdatesController, updatesBusy } from "./updatesController";

export { BUSY_POLL_MS, PERIODIC_CHECK_MS } from "./updatesController";

/** The header's update button and dialog; nothing outside the desktop window. */
export function UpdatesControl() {
  return inDesktopWindow() ? <DesktopUpdates /> : null;
}

function DesktopUpdates() {
  const [controller] = useState(() => new UpdatesController());
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const { status, error } = state;
  const [open, setOpen] = useState(false);
  // A found update opens the dialog by itself.
  useEffect(() => controller.start(() => setOpen(true)), [controller]);
  const run = controller.run;
  const busy = updatesBusy(state);

  const version = status?.version ?? null;
  const installing = status?.phase === "installing";
  const shownError = error !== "" ? error : (status?.error ?? "");
  const action = mainAction(status);

  return (
    <>
      <button
        type="button"
        className="button secondary compact header-action"
        title={version !== null ? `Veltrano ${version} available` : undefined}
        onClick={() => setOpen(true)}
      >
        <Download size={16} aria-hidden />
        <span>{version !== null ? "Update available" : "Software updates"}</span>
        {version !== null && <span className="dot" aria-hidden />}
      </button>
      {open && (
        <Modal
          title="Software updates"
          closeLabel="Close updates"
          closeDisabled={installing}
          onClose={() => setOpen(false)}
        >
          {status !== null && <p className="muted">{channelLine(status)}</p>}
          {status !== null && !status.enabled ? (
            <p>Updates are available in the installed desktop app. Development builds cannot update.</p>
          ) : (
            <>
              {status !== null && <p>{statusLine(status)}</p>}
              {status?.phase === "downloading" && (
                <>
                  <progress aria-label="Update download" max={100} value={downloadPercent(status) ?? undefined} />
                  <p className="muted small">{downloadedLine(status)}</p>
                </>
              )}
              {status?.notes && (
                <details>
                  <summary>What’s new</summary>
                  <pre>{status.notes}</pre>
                </details>
              )}
              {status?.phase === "ready" && (
                <p>
                  Installing will close and reopen Veltrano. Your saved match is kept. You’ll be asked before stopping
                  any active stream or recording; phones will reconnect after restart.
                </p>
              )}
              <div className="button-row">
                <button
                  type="button"
                  className="button primary"
                  disabled={busy || (action.command === "check_for_update" && status === null)}
                  onClick={() => void run(action.command)}
                >
                  {action.label}
                </button>
                {version !== null && (
                  <button
                    type="button"
                    className="button secondary"
                    disabled={installing}
                    onClick={() => setOpen(false)}
                  >
                    Later
                  </button>
                )}
              </div>
            </>
          )}
          {shownError !== "" && (
            <p className="alert error inline" role="alert">
              {shownError}
            </p>
          )}
        </Modal>
      )}
    </>
  );
}
