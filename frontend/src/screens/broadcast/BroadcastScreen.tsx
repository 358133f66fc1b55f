import { Radio, Square, Video } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { inDesktopWindow } from "../../session/native";
import type { Session } from "../../session/useSession";
import { DestinationSettings, RecordingSettings } from "./BroadcastSettings";
import { AudioPanel, CameraPanel } from "./DevicePanels";
import { GraphicsPanel } from "./GraphicsPanel";
import { ProgramPreview } from "./ProgramPreview";
import type { ObsCommand } from "./obsRecords";
import type { OutputPhase } from "../../records";
import type { ObsState } from "./useObs";
import { OverlayOutput } from "./OverlayOutput";
import "./broadcast.css";

/** The workspace is read again this long after the previous read ended. */
export const WORKSPACE_REFRESH_MS = 3_000;

interface BroadcastScreenProps {
  obs: ObsState;
  session: Session;
}

/** The operator's studio desk: program picture, graphics, camera, audio, stream and recording. */
export function BroadcastScreen({ obs, session }: BroadcastScreenProps) {
  const obsConnected = obs.status?.connected === true;
  useWorkspaceLoop(obs, obsConnected);
  const disabled = obs.busy || !session.connected;
  return (
    <div className="broadcast-screen">
      <div className="broadcast-column">
        <section className="panel broadcast-panel" aria-labelledby="preview-heading">
          <h2 id="preview-heading">{obsConnected ? "Program preview" : "Overlay preview"}</h2>
          {obsConnected ? (
            <ProgramPreview obs={obs} />
          ) : (
            <div className="overlay-preview-box">
              <OverlayOutput snapshot={session.snapshot} connected={session.connected} preview />
            </div>
          )}
        </section>
        <GraphicsPanel session={session} />
        {obsConnected && <CameraPanel obs={obs} disabled={disabled} />}
        {obsConnected && <AudioPanel obs={obs} disabled={disabled} />}
      </div>
      <BroadcastControls obs={obs} session={session} disabled={disabled} />
    </div>
  );
}

/**
 * While OBS is connected and the tab is open: a workspace read at once, then
 * one 3 s after each read ended. A hidden page keeps the timer but reads nothing.
 */
function useWorkspaceLoop(obs: ObsState, connected: boolean) {
  const refresh = obs.refreshWorkspace;
  useEffect(() => {
    if (!connected) return;
    let ended = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const step = async () => {
      timer = null;
      if (!document.hidden) await refresh();
      if (!ended) timer = setTimeout(() => void step(), WORKSPACE_REFRESH_MS);
    };
    void step();
    return () => {
      ended = true;
      if (timer !== null) clearTimeout(timer);
    };
  }, [connected, refresh]);
}

type Confirming = "start" | "stop" | null;

function BroadcastControls({ obs, session, disabled }: BroadcastScreenProps & { disabled: boolean }) {
  const [confirming, setConfirming] = useState<Confirming>(null);
  const status = obs.status;
  const connected = status?.connected === true;
  const streaming = status?.streaming === true;
  const recording = status?.recording === true;
  const setup = obs.setup;
  const scenes = obs.workspace?.scenes ?? (status !== null ? [status.scene] : []);
  const destination = setup?.destination ?? null;
  const overlayError = obs.workspace?.overlay_error ?? null;
  const destinationName =
    destination === null ? "" : destination.provider === "youtube" ? "YouTube" : destination.server;
  const streamChange = outputChange(obs.sending, status?.stream_phase, "start_stream", "stop_stream");
  const recordChange = outputChange(obs.sending, status?.record_phase, "start_record", "stop_record");
  const streamFailed = connected && (status.stream_error ?? null) !== null;
  const recordFailed = connected && (status.record_error ?? null) !== null;
  const messages = [obs.error, streamFailed ? status.stream_error : "", recordFailed ? status.record_error : ""].filter(
    (text, index, all): text is string => typeof text === "string" && text !== "" && all.indexOf(text) === index,
  );

  const confirm = async (kind: "start" | "stop") => {
    setConfirming(null);
    await obs.command({ command: kind === "start" ? "start_stream" : "stop_stream" });
  };

  return (
    <section className="panel broadcast-panel broadcast-controls" aria-labelledby="controls-heading">
      <div className="panel-heading">
        <h2 id="controls-heading">Broadcast controls</h2>
        <span className={`status-pill${connected ? " on" : ""}`}>
          <span className="status-dot" aria-hidden />
          {connected ? "Connected" : "Disconnected"}
        </span>
      </div>
      {connected ? (
        <>
          {overlayError && <p className="muted overlay-note">{overlayError}</p>}
          <label className="field">
            <span>Program scene</span>
            <select
              value={status.scene}
              disabled={disabled || obs.workspace === null}
              onChange={(event) => void obs.command({ command: "set_scene", scene: event.target.value })}
            >
              {scenes.map((scene) => (
                <option key={scene} value={scene}>
                  {scene}
                </option>
              ))}
            </select>
          </label>
          {setup !== null && <DestinationSettings setup={setup} obs={obs} connected={session.connected} />}
          <p className="output-line">
            <Radio size={16} aria-hidden />
            <span>{streaming ? "Stream is live" : streamFailed ? "Stream did not start" : "Not streaming"}</span>
            <span className={`output-dot${streaming ? " live" : ""}`} aria-hidden />
          </p>
          {streamChange !== null ? (
            <button
              type="button"
              className={`button full ${streamChange === "starting" ? "primary" : "danger"}`}
              disabled
            >
              <Radio size={16} aria-hidden />
              <span>{streamChange === "starting" ? "Starting stream…" : "Stopping stream…"}</span>
            </button>
          ) : streaming ? (
            <button
              type="button"
              className="button danger full"
              disabled={disabled}
              onClick={() => setConfirming("stop")}
            >
              <Square size={16} aria-hidden />
              <span>Stop streaming</span>
            </button>
          ) : (
            <button
              type="button"
              className="button primary full"
              disabled={disabled || setup === null || destination?.configured !== true}
              onClick={() => setConfirming("start")}
            >
              <Radio size={16} aria-hidden />
              <span>Start streaming</span>
            </button>
          )}
          {confirming !== null && (
            <StreamConfirm
              kind={confirming}
              destination={destinationName}
              disabled={disabled}
              onCancel={() => setConfirming(null)}
              onConfirm={() => void confirm(confirming)}
            />
          )}
          <hr className="divider" />
          <p className="output-line">
            <Video size={16} aria-hidden />
            <span>
              {recording ? "Recording locally" : recordFailed ? "Recording did not start" : "Local recording"}
            </span>
          </p>
          {/* Above the folder settings, whose note while recording would push it down. */}
          <button
            type="button"
            className={`button full${recording || recordChange === "stopping" ? " danger" : ""}`}
            disabled={disabled || recordChange !== null}
            onClick={() => void obs.command({ command: recording ? "stop_record" : "start_record" })}
          >
            {recordChange === "starting"
              ? "Starting recording…"
              : recordChange === "stopping"
                ? "Stopping recording…"
                : recording
                  ? "Stop recording"
                  : "Start recording"}
          </button>
          {setup !== null && <RecordingSettings obs={obs} connected={session.connected} />}
        </>
      ) : inDesktopWindow() ? (
        <div className="button-row">
          <button
            type="button"
            className="button primary"
            disabled={disabled}
            onClick={() => void obs.connectManaged()}
          >
            {obs.busy ? "Preparing broadcast controls…" : "Open broadcast controls"}
          </button>
          {obs.canReconnect && (
            <button type="button" className="button secondary" disabled={disabled} onClick={() => void obs.reconnect()}>
              Reconnect previous session
            </button>
          )}
        </div>
      ) : (
        <p className="muted">Open the desktop app to use broadcast controls.</p>
      )}
      <ControlMessages messages={messages} />
    </section>
  );
}

/**
 * The controls' messages, below them: one that appears or goes moves none of
 * them, and none covers one. A new message is brought into view, so that why
 * something failed is read without scrolling to the foot of the panel.
 */
function ControlMessages({ messages }: { messages: string[] }) {
  const list = useRef<HTMLDivElement>(null);
  const shown = useRef<string[]>([]);
  useEffect(() => {
    const fresh = messages.some((text) => !shown.current.includes(text));
    shown.current = messages;
    if (fresh) list.current?.scrollIntoView?.({ block: "nearest" });
  }, [messages]);
  if (messages.length === 0) return null;
  return (
    <div ref={list} className="control-messages">
      {messages.map((text) => (
        <p key={text} className="alert error" role="alert">
          {text}
        </p>
      ))}
    </div>
  );
}

/**
 * A start or stop of an output on its way: asked and not yet answered, or
 * answered while OBS was still at it.
 */
function outputChange(
  sending: ObsState["sending"],
  phase: OutputPhase | null | undefined,
  start: ObsCommand["command"],
  stop: ObsCommand["command"],
): OutputPhase | null {
  if (sending === start) return "starting";
  if (sending === stop) return "stopping";
  return phase ?? null;
}

interface StreamConfirmProps {
  kind: "start" | "stop";
  destination: string;
  disabled: boolean;
  onCancel(): void;
  onConfirm(): void;
}

/** The question asked before the stream starts or stops; Cancel is never disabled. */
function StreamConfirm({ kind, destination, disabled, onCancel, onConfirm }: StreamConfirmProps) {
  const start = kind === "start";
  const title = start ? "Start streaming?" : "Stop the live stream?";
  const box = useRef<HTMLDivElement>(null);
  // It opens under its button, which may be the last thing in the window:
  // brought into view, or the click would seem to do nothing.
  useEffect(() => {
    box.current?.scrollIntoView?.({ block: "nearest" });
  }, []);
  return (
    <div ref={box} className="confirm-box" role="alertdialog" aria-label={title}>
      <p className="confirm-title">{title}</p>
      <p className="wrap-anywhere">
        {start
          ? `Destination: ${destination}. Check the event visibility before going live.`
          : "Your match and scoring will continue."}
      </p>
      <div className="button-row">
        <button type="button" className="button secondary" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className={`button ${start ? "primary" : "danger"}`}
          disabled={disabled}
          onClick={onConfirm}
        >
          {start ? "Start stream" : "Stop stream"}
        </button>
      </div>
    </div>
  );
}
