import { useEffect, useRef, useState } from "react";
import { errorText } from "../../session/errors";
import { inDesktopWindow, invokeNative } from "../../session/native";
import {
  PREVIEW_OPEN_FAILED,
  LivePreviewLoop,
  isSetupError,
  previewChainSettled,
  previewStatusLine,
  readPreviewMode,
  writePreviewMode,
  type PreviewFrame,
  type PreviewMode,
} from "./livePreview";
import type { ObsState } from "./useObs";

function usePageVisible(): boolean {
  const [visible, setVisible] = useState(() => !document.hidden);
  useEffect(() => {
    const changed = () => setVisible(!document.hidden);
    document.addEventListener("visibilitychange", changed);
    return () => document.removeEventListener("visibilitychange", changed);
  }, []);
  return visible;
}

function drawFrame(canvas: HTMLCanvasElement | null, frame: PreviewFrame): void {
  const context = canvas?.getContext("2d", { alpha: false }) ?? null;
  if (canvas === null || context === null) throw new Error(PREVIEW_OPEN_FAILED);
  if (canvas.width !== frame.width || canvas.height !== frame.height) {
    canvas.width = frame.width;
    canvas.height = frame.height;
  }
  const pixels = new Uint8ClampedArray(
    frame.pixels.buffer as ArrayBuffer,
    frame.pixels.byteOffset,
    frame.pixels.byteLength,
  );
  context.putImageData(new ImageData(pixels, frame.width, frame.height), 0, 0);
}

/** The program picture: live from OBS's virtual camera, or the workspace's still image. */
export function ProgramPreview({ obs }: { obs: ObsState }) {
  const [mode, setMode] = useState<PreviewMode>(readPreviewMode);
  const visible = usePageVisible();
  const [frameOnScreen, setFrameOnScreen] = useState(false);
  const [error, setError] = useState("");
  const [retry, setRetry] = useState(0);
  const [settingUp, setSettingUp] = useState(false);
  // Why the last setup did not finish, shown until the next one or a frame.
  const [setupFailure, setSetupFailure] = useState("");
  const canvas = useRef<HTMLCanvasElement>(null);
  const desktop = inDesktopWindow();
  const wanted = desktop && mode === "live" && visible && !settingUp;
  // Live cannot run outside the desktop window: the choice shown there is the still picture.
  const shownMode: PreviewMode = desktop ? mode : "still";

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- each new preview loop starts without the last one's frame and error
    setFrameOnScreen(false);
    setError("");
    if (!wanted) return;
    const loop = new LivePreviewLoop({
      native: invokeNative,
      draw: (frame) => drawFrame(canvas.current, frame),
      frameShown: (shown) => {
        setFrameOnScreen(shown);
        if (shown) setSetupFailure("");
      },
      failed: setError,
      now: () => performance.now(),
    });
    loop.start();
    return () => loop.end();
  }, [wanted, retry]);

  const choose = (next: PreviewMode) => {
    setMode(next);
    writePreviewMode(next);
  };

  // When the setup ends, either way, the live preview starts again: its
  // answer tells whether the setup can be offered once more.
  const runSetup = async () => {
    setSetupFailure("");
    setSettingUp(true);
    try {
      await previewChainSettled();
      // The setup closes the managed OBS; the workspace holds its state until
      // the reconnect, whose failure shows in the broadcast panel.
      await obs.reconnectAfter(() => invokeNative("install_live_preview"));
    } catch (failure) {
      setSetupFailure(errorText(failure));
    } finally {
      setSettingUp(false);
      setRetry((count) => count + 1);
    }
  };

  const workspace = obs.workspace;
  const scene = obs.status?.scene ?? workspace?.status.scene ?? "";
  const onAir = obs.status?.streaming === true || obs.status?.recording === true;
  const setupError = isSetupError(error);

  return (
    <div className="program-preview">
      <div className="segmented" role="group" aria-label="Preview mode">
        <button
          type="button"
          aria-pressed={shownMode === "live"}
          disabled={settingUp || !desktop}
          onClick={() => choose("live")}
        >
          Live
        </button>
        <button type="button" aria-pressed={shownMode === "still"} disabled={settingUp} onClick={() => choose("still")}>
          Still · low power
        </button>
      </div>
      <div className="preview-box">
        <canvas ref={canvas} role="img" aria-label="Live program preview" hidden={!frameOnScreen} />
        {!frameOnScreen &&
          (workspace?.preview != null ? (
            <img src={workspace.preview} alt={`Program: ${scene}`} />
          ) : (
            <p className="preview-note">{workspace?.preview_error ?? "Loading preview…"}</p>
          ))}
      </div>
      <p className="muted small" role="status">
        {previewStatusLine({ frameOnScreen, visible, wanted, error })}
      </p>
      {(error !== "" || settingUp) &&
        (setupError || settingUp ? (
          <div className="preview-fallback">
            <p>Live preview needs a one-time setup. The system will ask for administrator permission.</p>
            {setupFailure !== "" && <p className="preview-reason">{setupFailure}</p>}
            <button
              type="button"
              className="button secondary"
              disabled={settingUp || onAir}
              onClick={() => void runSetup()}
            >
              {settingUp ? "Setting up live preview…" : "Enable live preview"}
            </button>
            {onAir && <p className="muted small">Stop streaming and recording before setup.</p>}
          </div>
        ) : (
          <div className="preview-fallback">
            <p>Live preview is unavailable. The still preview and broadcast controls remain available.</p>
            {setupFailure !== "" && setupFailure !== error && <p className="preview-reason">{setupFailure}</p>}
            <p className="preview-reason">{error}</p>
            <button type="button" className="button secondary" onClick={() => setRetry((count) => count + 1)}>
              Retry live preview
            </button>
          </div>
        ))}
    </div>
  );
}
