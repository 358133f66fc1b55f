import { Download } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import type { UpdateStatus } from "../../records";
import { errorText } from "../../session/errors";
import { inDesktopWindow, invokeNative } from "../../session/native";
import { Modal } from "../../shell/Modal";
import {
  channelLine,
  downloadedLine,
  downloadPercent,
  mainAction,
  phaseAllowsCheck,
  phaseIsBusy,
  statusLine,
  type UpdateCommand,
} from "./updateText";

/** How often the desktop looks for a new release while open. */
export const PERIODIC_CHECK_MS = 21_600_000;
/** How often the status is read while an update step runs. */
export const BUSY_POLL_MS = 750;

/** The header's update button and dialog; nothing outside the desktop window. */
export function UpdatesControl() {
  return inDesktopWindow() ? <DesktopUpdates /> : null;
}

function DesktopUpdates() {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [error, setError] = useState("");
  const [open, setOpen] = useState(false);
  const [running, setRunning] = useState(false);
  // A second command while one runs is ignored; checked synchronously.
  const runningRef = useRef(false);

  const run = useCallback(async (command: UpdateCommand): Promise<UpdateStatus | null> => {
    if (runningRef.current) return null;
    runningRef.current = true;
    setRunning(true);
    setError("");
    try {
      const answer = await invokeNative(command);
      setStatus(answer);
      return answer;
    } catch (failure) {
      setError(errorText(failure));
      return null;
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  }, []);

  // On mount: read the status and, where updates work, check the feed; a
  // found update opens the dialog by itself.
  useEffect(() => {
    let live = true;
    invokeNative("update_status").then(
      async (answer) => {
        if (!live) return;
        setStatus(answer);
        if (!answer.enabled) return;
        const checked = await run("check_for_update");
        if (live && checked?.phase === "available" && checked.version && !checked.error) setOpen(true);
      },
      (failure: unknown) => {
        if (live) setError(errorText(failure));
      },
    );
    return () => {
      live = false;
    };
  }, [run]);

  // Every six hours while the page is visible; a failing read is ignored.
  useEffect(() => {
    const timer = setInterval(() => {
      if (document.hidden) return;
      invokeNative("update_status").then(
        (answer) => {
          setStatus(answer);
          if (phaseAllowsCheck(answer)) void run("check_for_update");
        },
        () => {},
      );
    }, PERIODIC_CHECK_MS);
    return () => clearInterval(timer);
  }, [run]);

  const busy = running || phaseIsBusy(status);
  useEffect(() => {
    if (!busy) return;
    const timer = setInterval(() => {
      invokeNative("update_status").then(setStatus, () => {});
    }, BUSY_POLL_MS);
    return () => clearInterval(timer);
  }, [busy]);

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
        <Modal title="Software updates" closeLabel="Close updates" closeDisabled={installing} onClose={() => setOpen(false)}>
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
                  Installing will close and reopen Veltrano. Your saved match is kept. You’ll be asked before stopping any
                  active stream or recording; phones will reconnect after restart.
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
                  <button type="button" className="button secondary" disabled={installing} onClick={() => setOpen(false)}>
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
