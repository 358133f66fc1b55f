import { Check, Wifi } from "lucide-react";
import { QRCodeSVG } from "qrcode.react";
import { useEffect, useRef, useState } from "react";
import type { PairingInfo } from "../../records";
import { ApiError, apiRequest } from "../../session/api";
import { openExternal } from "../../session/openExternal";
import { actionReady, type Session } from "../../session/useSession";
import { CONTROL_WAITS_FOR_RETRY } from "../shared/controlPanelView";
import { useFocusHandOver } from "../shared/focusHandOver";
import "./pairing.css";

const PAIRINGS_RESET = "Phone pairings reset. Scan the new QR code to reconnect.";

/** The text of a failed pairing read or link opening. */
export function pairingErrorText(failure: unknown): string {
  if (failure instanceof ApiError) return `Error: ${failure.message}`;
  return String(failure);
}

/** "192.168.1.20:3210" for a phone link. */
export function linkHost(link: string): string {
  try {
    return new URL(link).host;
  } catch {
    return link;
  }
}

/** The Connect phone dialog: the QR code of the phone link and the pairing reset. */
export function PairingPanel({ session }: { session: Session }) {
  const [chosen, setChosen] = useState(0);
  const [answer, setAnswer] = useState<PairingInfo | null>(null);
  const [localError, setLocalError] = useState("");
  const [confirming, setConfirming] = useState(false);
  const [resetDone, setResetDone] = useState(false);
  const { connection } = session;
  const revision = session.snapshot?.revision ?? null;

  // Re-read on every revision: a pairing reset raises it, and the new scorer
  // token must reach the QR code at once. A read that failed while the
  // server was away is made again once the event stream is back.
  const live = session.connected;
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- every revision re-reads the pairing links and drops the old ones first
    setAnswer(null);
    if (connection === null) return;
    let current = true;
    apiRequest<PairingInfo>(connection, "/api/admin/config").then(
      (info) => {
        if (!current) return;
        setAnswer(info);
        setLocalError("");
      },
      (failure: unknown) => {
        if (current) setLocalError(pairingErrorText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [connection, revision, live]);

  const resetUncertain = session.uncertain?.command.type === "reset_pairing";
  const links = answer?.phone_urls ?? [];
  const link = session.busy || resetUncertain ? null : (links[chosen] ?? links[0] ?? null);
  const ready = actionReady(session);
  const controller = session.snapshot?.controller ?? null;

  // The question opens on its Cancel, the safe answer; once it closes, the
  // keyboard goes back to the button that opened it, not to the page.
  const resetButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const handOver = useFocusHandOver();
  useEffect(() => {
    if (confirming) cancelButton.current?.focus();
  }, [confirming]);
  const closeQuestion = () => {
    setConfirming(false);
    handOver(() => resetButton.current);
  };

  const resetSucceeded = () => {
    closeQuestion();
    setResetDone(true);
  };
  const reset = async () => {
    setResetDone(false);
    if (await session.submit({ type: "reset_pairing" })) resetSucceeded();
  };
  const retryReset = async () => {
    if (await session.retry()) resetSucceeded();
  };
  const open = (url: string) => {
    openExternal(url).catch((failure: unknown) => setLocalError(pairingErrorText(failure)));
  };

  return (
    <div className="pairing-panel">
      <p>Connect your phone to the same Wi-Fi as this laptop, then scan the code with its camera.</p>
      {link !== null ? (
        <div className="pairing-link">
          <div className="qr-frame">
            <QRCodeSVG value={link} size={200} marginSize={2} level="M" title="Phone scoring link" />
          </div>
          {links.length > 1 && (
            <label className="field">
              <span>Laptop network address</span>
              <select
                value={Math.min(chosen, links.length - 1)}
                onChange={(event) => setChosen(Number(event.target.value))}
              >
                {links.map((url, index) => (
                  <option key={url} value={index}>
                    {linkHost(url)}
                  </option>
                ))}
              </select>
            </label>
          )}
          <p className="muted pairing-host">{linkHost(link)}</p>
          <button type="button" className="button secondary full" onClick={() => open(link)}>
            Open scoring page
          </button>
        </div>
      ) : answer === null || session.busy || resetUncertain ? (
        <p className="muted">Refreshing phone pairing…</p>
      ) : (
        <div className="empty-state">
          <Wifi size={28} aria-hidden />
          <p>No local network found.</p>
          <p className="muted">Connect the laptop to Wi-Fi or Ethernet, then restart the app.</p>
          <p className="muted">Scoring on this desktop works without a network.</p>
        </div>
      )}
      {localError !== "" && (
        <p className="alert error inline" role="alert">
          {localError}
        </p>
      )}
      {session.error !== "" && (
        <p className="alert error inline" role="alert">
          {session.error}
        </p>
      )}
      {session.ownsControl && (
        <div className="pairing-control">
          <p>The desktop currently has scoring control.</p>
          <button
            type="button"
            className="button secondary"
            disabled={!ready}
            onClick={() => void session.submit({ type: "release" })}
          >
            Let the phone take control
          </button>
          {session.uncertain !== null && <p className="muted small">{CONTROL_WAITS_FOR_RETRY}</p>}
        </div>
      )}
      {/* Without a link no phone can reach this desktop, so none is ready to score. */}
      {controller === null && link !== null && (
        <p className="pairing-ready">
          <Check size={16} aria-hidden /> Ready. Tap “Score on this device” on your phone.
        </p>
      )}
      <p className="muted small">
        Allow Veltrano on private networks if the firewall asks. Guest Wi-Fi may block devices from connecting to each
        other.
      </p>
      {resetDone && <p role="status">{PAIRINGS_RESET}</p>}
      <button
        ref={resetButton}
        type="button"
        className="button secondary full"
        disabled={!ready}
        onClick={() => setConfirming(true)}
      >
        Reset phone pairings
      </button>
      {confirming && (
        <div className="confirm-box" role="alertdialog" aria-label="Disconnect all phones?">
          <p className="confirm-title">Disconnect all phones?</p>
          <p>
            Old QR codes and links will stop working. Scoring returns to this desktop. Your match and broadcast
            continue.
          </p>
          <div className="button-row">
            <button ref={cancelButton} type="button" className="button secondary" onClick={closeQuestion}>
              Cancel
            </button>
            <button type="button" className="button danger" disabled={!ready} onClick={() => void reset()}>
              Disconnect phones
            </button>
          </div>
        </div>
      )}
      {resetUncertain && (
        <button
          type="button"
          className="button secondary full"
          disabled={session.busy || !session.connected}
          onClick={() => void retryReset()}
        >
          Retry pairing reset
        </button>
      )}
    </div>
  );
}
