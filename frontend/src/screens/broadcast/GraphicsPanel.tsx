import { useEffect, useRef, useState } from "react";
import type { OverlayMode } from "../../records";
import { actionReady, type Session } from "../../session/useSession";
import { useFocusHandOver, useFocusKeptThroughBusy } from "../shared/focusHandOver";
import { MAX_SIZE_PERCENT, MIN_SIZE_PERCENT, OVERLAY_MODES, modeLabel, resolveOverlayMode } from "./graphics";

/** The operator's choice of graphic, its size and automatic switching. */
export function GraphicsPanel({ session }: { session: Session }) {
  const snapshot = session.snapshot;
  const stored = snapshot?.overlay_settings.size_percent ?? 100;
  const [size, setSize] = useState(stored);
  // The slider follows every stored size, whoever changed it.
  // eslint-disable-next-line react-hooks/set-state-in-effect -- the slider follows every stored size, whoever changed it
  useEffect(() => setSize(stored), [stored]);
  // A graphic chosen with the arrow keys disables its list while it is sent;
  // the keyboard stays on the list for the next one.
  const root = useRef<HTMLElement>(null);
  useFocusKeptThroughBusy(root, useFocusHandOver());
  if (snapshot === null) return null;

  const held = snapshot.overlay_hold !== null;
  const mode = snapshot.overlay_settings.mode;
  const disabled = !actionReady(session);
  const failed =
    session.error !== "" &&
    (session.errorCommand?.type === "set_overlay_mode" || session.errorCommand?.type === "set_overlay_size");

  const resetSize = async () => {
    if (await session.submit({ type: "set_overlay_size", size_percent: 100 })) setSize(100);
  };

  return (
    <section ref={root} className="panel graphics-panel" aria-labelledby="graphics-heading">
      <div className="panel-heading">
        <h2 id="graphics-heading">Graphics</h2>
        <span className="graphics-state">{held ? "Held" : modeLabel(resolveOverlayMode(snapshot))}</span>
      </div>
      <label className="field">
        <span>Show graphic</span>
        <select
          value={mode}
          disabled={disabled}
          onChange={(event) =>
            void session.submit({ type: "set_overlay_mode", mode: event.target.value as OverlayMode })
          }
        >
          {OVERLAY_MODES.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      {held ? (
        <button
          type="button"
          className="button secondary"
          disabled={disabled}
          onClick={() => void session.submit({ type: "set_overlay_mode", mode: "auto" })}
        >
          Continue automatic graphics
        </button>
      ) : (
        mode === "auto" && <p className="muted small">Switches automatically as games start and finish.</p>
      )}
      <label className="field">
        <span>Graphic size {size}%</span>
        <input
          type="range"
          min={MIN_SIZE_PERCENT}
          max={MAX_SIZE_PERCENT}
          step={5}
          value={size}
          disabled={disabled}
          onChange={(event) => setSize(Number(event.target.value))}
        />
      </label>
      <div className="button-row">
        <button
          type="button"
          className="button compact"
          disabled={disabled || size === stored}
          onClick={() => void session.submit({ type: "set_overlay_size", size_percent: size })}
        >
          Apply size
        </button>
        <button
          type="button"
          className="button compact"
          disabled={disabled || (stored === 100 && size === 100)}
          onClick={() => void resetSize()}
        >
          Reset size
        </button>
      </div>
      {failed && (
        <p className="alert error inline" role="alert">
          {session.error}
        </p>
      )}
    </section>
  );
}
