import { ChevronDown } from "lucide-react";
import { useEffect, useState } from "react";
import { errorText } from "../../session/errors";
import { inDesktopWindow, invokeNative } from "../../session/native";
import { openExternal } from "../../session/openExternal";
import type { ObsSetup, StreamProvider } from "./obsRecords";
import type { ObsState } from "./useObs";

const YOUTUBE_STUDIO = "https://studio.youtube.com/";

/** The recordings folder: where it is, choosing another and opening it. */
export function RecordingSettings({ obs, connected }: { obs: ObsState; connected: boolean }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const recording = obs.status?.recording === true;
  const desktop = inDesktopWindow();
  const blocked = busy || obs.busy || !connected || !desktop;

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError("");
    try {
      await work();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  const choose = () =>
    run(async () => {
      const folder = await invokeNative("choose_recording_directory");
      if (folder != null) await obs.command({ command: "set_recording_directory", directory: folder });
    });
  const open = () =>
    run(async () => {
      await invokeNative("open_recording_directory");
    });

  return (
    <div className="recording-settings">
      <span className="field-label">Recordings folder</span>
      <p className="folder-path">{obs.setup?.recording_directory}</p>
      <div className="button-row">
        <button type="button" className="button compact" disabled={blocked || recording} onClick={() => void choose()}>
          Choose folder
        </button>
        <button type="button" className="button compact" disabled={blocked} onClick={() => void open()}>
          Open recordings folder
        </button>
      </div>
      {recording && <p className="muted small">Stop recording before changing the folder.</p>}
      {error !== "" && (
        <p className="alert error inline" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

/** The streaming destination; the saved key is never shown, a blank key keeps it. */
export function DestinationSettings({ setup, obs, connected }: { setup: ObsSetup; obs: ObsState; connected: boolean }) {
  const saved = setup.destination;
  const [provider, setProvider] = useState<StreamProvider>("youtube");
  const [server, setServer] = useState("");
  const [key, setKey] = useState("");
  const [dirty, setDirty] = useState(false);
  const [savedNote, setSavedNote] = useState(false);
  const streaming = obs.status?.streaming === true;

  // An untouched form follows what OBS has saved.
  useEffect(() => {
    if (dirty) return;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- an untouched form follows what OBS has saved
    setProvider(saved.configured ? saved.provider : "youtube");
    setServer(saved.server);
  }, [dirty, saved.configured, saved.provider, saved.server]);

  const edit =
    <T,>(set: (value: T) => void) =>
    (value: T) => {
      set(value);
      setDirty(true);
      setSavedNote(false);
    };
  const save = async () => {
    const done = await obs.command({ command: "set_destination", provider, server, key: key === "" ? null : key });
    if (done) {
      setKey("");
      setDirty(false);
      setSavedNote(true);
    }
  };
  const current = saved.configured ? (saved.provider === "youtube" ? "YouTube" : "Custom") : "Not set";

  return (
    <details className="destination-settings">
      <summary>
        <span>Streaming destination</span>
        <span className="destination-current">{current}</span>
        <ChevronDown className="chevron" size={16} aria-hidden />
      </summary>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        <fieldset className="plain-fieldset" disabled={obs.busy || !connected || streaming}>
          <label className="field">
            <span>Platform</span>
            <select value={provider} onChange={(event) => edit(setProvider)(event.target.value as StreamProvider)}>
              <option value="youtube">YouTube</option>
              <option value="custom">Custom RTMP / RTMPS</option>
            </select>
          </label>
          {provider === "custom" && (
            <label className="field">
              <span>Server URL</span>
              <input
                type="text"
                required
                placeholder="rtmps://live.example.com:443/app"
                value={server}
                onChange={(event) => edit(setServer)(event.target.value)}
              />
            </label>
          )}
          <label className="field">
            <span>Stream key</span>
            <input
              type="password"
              autoComplete="new-password"
              placeholder={saved.configured ? "Leave blank to keep the saved key" : "Paste your stream key"}
              value={key}
              onChange={(event) => edit(setKey)(event.target.value)}
            />
          </label>
          {provider === "youtube" && (
            <p className="muted small">
              Create your stream in{" "}
              <a
                href={YOUTUBE_STUDIO}
                onClick={(event) => {
                  event.preventDefault();
                  openExternal(YOUTUBE_STUDIO).catch(() => {});
                }}
              >
                YouTube Studio
              </a>
              , choose its visibility, then paste its key here.
            </p>
          )}
          <button type="submit" className="button secondary">
            Save destination
          </button>
        </fieldset>
      </form>
      {savedNote && <p role="status">Destination saved. Streaming has not started.</p>}
      {streaming && <p className="muted small">Stop streaming before changing the destination.</p>}
    </details>
  );
}
