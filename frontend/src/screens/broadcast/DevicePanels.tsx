import { RefreshCw } from "lucide-react";
import { useState, type FormEvent } from "react";
import { cameraEntries, microphoneEntries, resolutionEntries, type ListEntry } from "./deviceLists";
import type { AudioInputState, CameraFraming, ObsCommand } from "./obsRecords";
import type { ObsState } from "./useObs";

function Options({ entries }: { entries: ListEntry[] }) {
  return entries.map((entry) => (
    <option key={`${entry.value}:${entry.label}`} value={entry.value} disabled={entry.disabled}>
      {entry.label}
    </option>
  ));
}

function RefreshButton({ label, disabled, onClick }: { label: string; disabled: boolean; onClick: () => void }) {
  return (
    <button type="button" className="button compact" disabled={disabled} onClick={onClick}>
      <RefreshCw size={14} aria-hidden />
      <span>{label}</span>
    </button>
  );
}

/** The OBS camera: device, resolution and framing. */
export function CameraPanel({ obs, disabled }: { obs: ObsState; disabled: boolean }) {
  const setup = obs.setup;
  const selected = setup?.selected_camera ?? "";
  return (
    <section className="panel broadcast-panel" aria-labelledby="camera-heading">
      <div className="panel-heading">
        <h2 id="camera-heading">Camera</h2>
        <RefreshButton
          label="Refresh cameras"
          disabled={disabled}
          onClick={() => void obs.command({ command: "prepare_camera" })}
        />
      </div>
      <label className="field">
        <span className="visually-hidden">Camera device</span>
        <select
          value={selected}
          disabled={disabled}
          onChange={(event) => void obs.command({ command: "set_camera", device: event.target.value })}
        >
          <Options entries={cameraEntries(setup)} />
        </select>
      </label>
      <fieldset className="plain-fieldset field-row" disabled={disabled || selected === ""}>
        <label className="field">
          <span>Resolution</span>
          <select
            value={setup?.camera_resolution ?? ""}
            onChange={(event) => void obs.command({ command: "set_camera_resolution", resolution: event.target.value })}
          >
            <Options entries={resolutionEntries(setup)} />
          </select>
        </label>
        <label className="field">
          <span>Framing</span>
          <select
            value={setup?.camera_framing ?? "fit"}
            onChange={(event) =>
              void obs.command({ command: "set_camera_framing", framing: event.target.value as CameraFraming })
            }
          >
            <option value="fit">Fit — whole image</option>
            <option value="fill">Fill — crop edges</option>
          </select>
        </label>
      </fieldset>
      {setup !== null && setup.cameras.length === 0 && (
        <p className="muted small">Connect a camera and refresh the list.</p>
      )}
    </section>
  );
}

/** The microphone device and one line per audio input. */
export function AudioPanel({ obs, disabled }: { obs: ObsState; disabled: boolean }) {
  const setup = obs.setup;
  const audio = obs.workspace?.audio;
  // The operator's volume texts live here, by input name: every command
  // empties the workspace and so rebuilds the lines below.
  const [drafts, setDrafts] = useState<ReadonlyMap<string, string>>(() => new Map());
  const setDraft = (name: string, text: string | null) =>
    setDrafts((current) => {
      const next = new Map(current);
      if (text === null) next.delete(name);
      else next.set(name, text);
      return next;
    });
  return (
    <section className="panel broadcast-panel" aria-labelledby="audio-heading">
      <div className="panel-heading">
        <h2 id="audio-heading">Microphones &amp; desktop audio</h2>
        <RefreshButton
          label="Refresh microphones"
          disabled={disabled}
          onClick={() => void obs.command({ command: "refresh_devices" })}
        />
      </div>
      {setup !== null && (
        <label className="field">
          <span>Microphone device</span>
          <select
            value={setup.selected_microphone}
            disabled={disabled || setup.microphone_input === null}
            onChange={(event) => void obs.command({ command: "set_microphone", device: event.target.value })}
          >
            <Options entries={microphoneEntries(setup)} />
          </select>
        </label>
      )}
      <p className="muted small">
        Choose a microphone, then unmute it when ready. Changing devices keeps its mute and volume settings.
      </p>
      {audio !== undefined &&
        (audio.length === 0 ? (
          <p className="muted">No audio devices available.</p>
        ) : (
          <ul className="audio-list">
            {audio.map((input) => (
              <AudioControl
                key={input.name}
                input={input}
                disabled={disabled}
                command={obs.command}
                draft={drafts.get(input.name) ?? null}
                onDraft={(text) => setDraft(input.name, text)}
              />
            ))}
          </ul>
        ))}
    </section>
  );
}

interface AudioControlProps {
  input: AudioInputState;
  disabled: boolean;
  command(command: ObsCommand): Promise<boolean>;
  /** The operator's volume text; null while the field follows OBS. */
  draft: string | null;
  onDraft(text: string | null): void;
}

/**
 * One audio input: mute toggle and volume in whole percent. The field follows
 * OBS until it gets focus, then keeps the operator's text until Set, which
 * sends the value shown.
 */
export function AudioControl({ input, disabled, command, draft, onDraft }: AudioControlProps) {
  const shown = draft ?? String(Math.round(input.volume * 100));
  const muteText = input.muted ? "Unmute" : "Mute";
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onDraft(null);
    void command({ command: "set_volume", input: input.name, volume: Number(shown) / 100 });
  };
  return (
    <li className="audio-control">
      <span className="audio-name">{input.name}</span>
      <button
        type="button"
        className={`button compact${input.muted ? " danger" : ""}`}
        aria-pressed={input.muted}
        aria-label={`${muteText} ${input.name}`}
        disabled={disabled}
        onClick={() => void command({ command: "set_mute", input: input.name, muted: !input.muted })}
      >
        {muteText}
      </button>
      <form className="volume-form" onSubmit={submit}>
        <label>
          <span className="visually-hidden">{input.name} volume percent</span>
          <input
            type="number"
            min={0}
            max={100}
            step={1}
            required
            value={shown}
            disabled={disabled}
            onFocus={() => {
              if (draft === null) onDraft(shown);
            }}
            onChange={(event) => onDraft(event.target.value)}
          />
        </label>
        <span aria-hidden>%</span>
        <button type="submit" className="button compact" aria-label={`Set ${input.name} volume`} disabled={disabled}>
          Set
        </button>
      </form>
    </li>
  );
}
