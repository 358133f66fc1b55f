import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { obsSetup as setup, snapshot } from "../../testing/records";
import { fakeSession } from "../../testing/session";
import { BroadcastScreen } from "./BroadcastScreen";
import { AudioPanel } from "./DevicePanels";
import type { AudioInputState, ObsCommand, ObsStatus, ObsWorkspace } from "./obsRecords";
import { ProgramPreview } from "./ProgramPreview";
import type { ObsState } from "./useObs";

afterEach(() => {
  cleanup();
  delete window.veltranoNative;
});

const STATUS: ObsStatus = { connected: true, streaming: false, recording: false, scene: "Main" };

function fakeObs(over: Partial<ObsState> = {}) {
  const command = vi.fn((_command: ObsCommand) => Promise.resolve(true));
  const workspace: ObsWorkspace = { status: STATUS, scenes: ["Main"], audio: [], preview: null, preview_error: null };
  const obs: ObsState = {
    status: STATUS,
    workspace,
    setup: setup(),
    busy: false,
    error: "",
    canReconnect: true,
    sending: null,
    connectManaged: vi.fn(() => Promise.resolve(true)),
    reconnect: vi.fn(() => Promise.resolve(true)),
    reconnectAfter: vi.fn(async (work: () => Promise<unknown>) => {
      await work();
      return true;
    }),
    refreshWorkspace: vi.fn(() => Promise.resolve(true)),
    command,
    ...over,
  };
  return { obs, command };
}

const sentCommands = (command: ReturnType<typeof fakeObs>["command"]) => command.mock.calls.map((call) => call[0]);

// Whole-screen renders; a machine under heavy load can take seconds over them.
describe("BroadcastScreen", { timeout: 20_000 }, () => {
  it("asks before starting or stopping a stream, never before recording", async () => {
    const { obs, command } = fakeObs();
    const { rerender } = render(<BroadcastScreen obs={obs} session={fakeSession(snapshot())} />);
    fireEvent.click(screen.getByRole("button", { name: "Start streaming" }));
    screen.getByText("Destination: rtmps://live.example.com/app. Check the event visibility before going live.");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(command).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Start streaming" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start stream" })));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Start recording" }));
    expect(sentCommands(command)).toEqual([{ command: "start_stream" }, { command: "start_record" }]);

    const live = { ...obs, status: { ...STATUS, streaming: true } };
    rerender(<BroadcastScreen obs={live} session={fakeSession(snapshot())} />);
    fireEvent.click(screen.getByRole("button", { name: "Stop streaming" }));
    screen.getByText("Your match and scoring will continue.");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Stop stream" })));
    expect(sentCommands(command).at(-1)).toEqual({ command: "stop_stream" });
  });

  it("cannot start streaming without a configured destination, and locks while busy or offline", () => {
    const { obs } = fakeObs({ setup: setup({ destination: { provider: "youtube", server: "", configured: false } }) });
    const { rerender } = render(<BroadcastScreen obs={obs} session={fakeSession(snapshot())} />);
    expect(screen.getByRole("button", { name: "Start streaming" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("button", { name: "Start recording" }).hasAttribute("disabled")).toBe(false);
    rerender(<BroadcastScreen obs={obs} session={fakeSession(snapshot(), { connected: false })} />);
    expect(screen.getByRole("button", { name: "Start recording" }).hasAttribute("disabled")).toBe(true);
  });

  it("saves the destination: a blank key is sent as null and the key field empties", async () => {
    const { obs, command } = fakeObs();
    render(<BroadcastScreen obs={obs} session={fakeSession(snapshot())} />);
    const key = screen.getByLabelText("Stream key") as HTMLInputElement;
    expect(key.placeholder).toBe("Leave blank to keep the saved key");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save destination" })));
    fireEvent.change(key, { target: { value: "new-key" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save destination" })));
    expect(sentCommands(command)).toEqual([
      { command: "set_destination", provider: "custom", server: "rtmps://live.example.com/app", key: null },
      { command: "set_destination", provider: "custom", server: "rtmps://live.example.com/app", key: "new-key" },
    ]);
    expect(key.value).toBe("");
    screen.getByText("Destination saved. Streaming has not started.");
  });

  it("says in one line when this OBS cannot show the scoreboard overlay", () => {
    const line = "This OBS cannot show the scoreboard overlay: it has no Browser Source.";
    const { obs } = fakeObs();
    const { rerender } = render(<BroadcastScreen obs={obs} session={fakeSession(snapshot())} />);
    expect(screen.queryByText(line)).toBeNull();
    const without = { ...obs, workspace: { ...obs.workspace!, overlay_error: line } };
    rerender(<BroadcastScreen obs={without} session={fakeSession(snapshot())} />);
    screen.getByText(line);
    expect(screen.getByText("Connected")).toBeTruthy();
    screen.getByRole("button", { name: "Start recording" });
  });

  // prettier-ignore
  it.each([
    ["a recording stop just sent", { sending: "stop_record", busy: true, status: { ...STATUS, recording: true } }, "Stopping recording…"],
    ["a recording OBS is still finishing", { status: { ...STATUS, recording: true, record_phase: "stopping" } }, "Stopping recording…"],
    ["a recording OBS is still starting", { status: { ...STATUS, record_phase: "starting" } }, "Starting recording…"],
    ["a stream start just sent", { sending: "start_stream", busy: true }, "Starting stream…"],
    ["a stream still connecting", { status: { ...STATUS, stream_phase: "starting" } }, "Starting stream…"],
    ["a stream OBS is still stopping", { status: { ...STATUS, streaming: true, stream_phase: "stopping" } }, "Stopping stream…"],
  ] as const)("%s shows on its button, which takes no click", (_name, over, label) => {
    const { obs, command } = fakeObs(over as Partial<ObsState>);
    render(<BroadcastScreen obs={obs} session={fakeSession(snapshot())} />);
    const button = screen.getByRole("button", { name: label });
    expect(button.hasAttribute("disabled")).toBe(true);
    fireEvent.click(button);
    expect(command).not.toHaveBeenCalled();
  });

  it("messages, a failed start among them, come below every control", () => {
    const failed =
      "Streaming did not start: OBS could not reach the streaming destination. Check the server and stream key, then try again.";
    const { obs } = fakeObs({ error: "OBS: Request failed.", status: { ...STATUS, stream_error: failed } });
    render(<BroadcastScreen obs={obs} session={fakeSession(snapshot())} />);
    const panel = screen.getByRole("region", { name: "Broadcast controls" });
    const alerts = screen.getAllByRole("alert").map((alert) => alert.textContent);
    expect(alerts).toEqual(["OBS: Request failed.", failed]);
    // The stream's own line says so where the operator looks.
    screen.getByText("Stream did not start");
    // Nothing but the messages follows them: one that comes or goes moves no control.
    const controls = [...panel.querySelectorAll("button, select, input")];
    const firstAlert = screen.getAllByRole("alert")[0]!;
    for (const control of controls)
      expect(control.compareDocumentPosition(firstAlert) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it("the recording button sits above the folder settings, whose note while recording would move it", () => {
    const { obs } = fakeObs({ status: { ...STATUS, recording: true } });
    render(<BroadcastScreen obs={obs} session={fakeSession(snapshot())} />);
    const button = screen.getByRole("button", { name: "Stop recording" });
    const note = screen.getByText("Stop recording before changing the folder.");
    expect(button.compareDocumentPosition(note) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(
      button.compareDocumentPosition(screen.getByText("Recordings folder")) & Node.DOCUMENT_POSITION_FOLLOWING,
    ).toBeTruthy();
  });

  it("outside the desktop window only says where the controls are", () => {
    const { obs } = fakeObs({ status: null, workspace: null, setup: null });
    render(<BroadcastScreen obs={obs} session={fakeSession(snapshot())} />);
    screen.getByText("Open the desktop app to use broadcast controls.");
    screen.getByRole("heading", { name: "Overlay preview" });
  });

  it("in the desktop window offers to open and to reconnect", () => {
    window.veltranoNative = { invoke: () => Promise.resolve(null) };
    const { obs } = fakeObs({ status: null, workspace: null, setup: null, busy: true });
    render(<BroadcastScreen obs={obs} session={fakeSession(snapshot())} />);
    screen.getByRole("button", { name: "Preparing broadcast controls…" });
    screen.getByRole("button", { name: "Reconnect previous session" });
  });
});

describe("AudioControl", () => {
  it("a focused volume field keeps the operator's text through refreshes until Set", async () => {
    const { obs, command } = fakeObs();
    const withAudio = (audio: AudioInputState) => ({ ...obs, workspace: { ...obs.workspace!, audio: [audio] } });
    const input = { name: "Mic/Aux", muted: true, volume: 0.5 };
    const { rerender } = render(<AudioPanel obs={withAudio(input)} disabled={false} />);
    const field = screen.getByRole("spinbutton", { name: "Mic/Aux volume percent" }) as HTMLInputElement;
    expect(field.value).toBe("50");
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "42" } });
    rerender(<AudioPanel obs={withAudio({ ...input, volume: 0.8 })} disabled={false} />);
    expect(field.value).toBe("42");
    fireEvent.click(screen.getByRole("button", { name: "Unmute Mic/Aux" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Set Mic/Aux volume" })));
    expect(command.mock.calls.map((call) => call[0])).toEqual([
      { command: "set_mute", input: "Mic/Aux", muted: false },
      { command: "set_volume", input: "Mic/Aux", volume: 0.42 },
    ]);
    expect(field.value).toBe("80");
  });
});

describe("ProgramPreview", () => {
  it("offers the one-time setup, blocked while on air, and reconnects after it", async () => {
    const calls: string[] = [];
    window.veltranoNative = {
      invoke: (name: string) => {
        calls.push(name);
        if (name === "start_live_preview")
          return Promise.reject("SETUP_REQUIRED: The virtual camera is not installed.");
        return Promise.resolve(null);
      },
    };
    const { obs } = fakeObs({ status: { ...STATUS, recording: true } });
    const { rerender } = render(<ProgramPreview obs={obs} />);
    const enable = await screen.findByRole("button", { name: "Enable live preview" });
    screen.getByText("Live preview needs a one-time setup. The system will ask for administrator permission.");
    screen.getByText("Stop streaming and recording before setup.");
    expect(enable.hasAttribute("disabled")).toBe(true);
    expect(screen.queryByText(/virtual camera is not installed/)).toBeNull();

    rerender(<ProgramPreview obs={{ ...obs, status: STATUS }} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Enable live preview" })));
    expect(calls).toContain("install_live_preview");
    expect(obs.reconnectAfter).toHaveBeenCalled();
    expect(calls.filter((name) => name === "start_live_preview").length).toBeGreaterThanOrEqual(2);
  });

  const NOT_INSTALLED =
    "Live preview needs the v4l2loopback kernel module, which is not installed. On Debian, install v4l2loopback-dkms and linux-headers-6.1.0-18-amd64 (the headers of the running kernel), then retry. Still preview is available.";
  const NO_PKEXEC =
    'Live-preview setup needs polkit (pkexec) to ask for administrator permission, and pkexec is not installed. Install it (Debian: the package pkexec), or ask an administrator to run: modprobe v4l2loopback exclusive_caps=1 card_label="OBS Virtual Camera". Still preview is available.';
  const CANCELLED =
    "Live-preview setup was cancelled: administrator permission was not given. Still preview is available.";
  const FAILED =
    "Live-preview setup failed: the video loopback module did not load. Retry, or ask an administrator to load it. Still preview is available.";
  const OFFER = "SETUP_REQUIRED: Enable the live-preview component first.";

  // A desktop window whose live preview answers `start` until the setup, then `after`.
  function previewNative(start: string, setup: () => Promise<unknown>, after: string) {
    const calls: string[] = [];
    let setUp = false;
    window.veltranoNative = {
      invoke: (name: string) => {
        calls.push(name);
        if (name === "start_live_preview") return Promise.reject(setUp ? after : start);
        if (name === "install_live_preview") {
          setUp = true;
          return setup();
        }
        return Promise.resolve(null);
      },
    };
    return calls;
  }

  it("says in the panel why live preview cannot start, and offers no setup that cannot work", async () => {
    for (const reason of [
      NOT_INSTALLED,
      NO_PKEXEC,
      "Another OBS virtual camera is in use. Still preview is available.",
    ]) {
      const calls = previewNative(reason, () => Promise.resolve(null), reason);
      const { obs } = fakeObs();
      render(<ProgramPreview obs={obs} />);
      await screen.findByText(reason);
      screen.getByText("Live preview is unavailable. The still preview and broadcast controls remain available.");
      expect(screen.queryByRole("button", { name: "Enable live preview" })).toBeNull();
      // Retry asks again: after an install by hand it would go on.
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Retry live preview" })));
      expect(calls.filter((name) => name === "start_live_preview").length).toBe(2);
      expect(calls).not.toContain("install_live_preview");
      cleanup();
    }
  });

  it("shows every outcome of the setup in the panel, and offers it again only where it can work", async () => {
    const rows = [
      { name: "cancelled", failure: CANCELLED, after: OFFER, offered: true },
      { name: "failed", failure: FAILED, after: OFFER, offered: true },
      { name: "removed meanwhile", failure: NOT_INSTALLED, after: NOT_INSTALLED, offered: false },
      { name: "no pkexec", failure: NO_PKEXEC, after: NO_PKEXEC, offered: false },
    ];
    for (const row of rows) {
      const calls = previewNative(OFFER, () => Promise.reject(row.failure), row.after);
      const { obs } = fakeObs();
      render(<ProgramPreview obs={obs} />);
      const enable = await screen.findByRole("button", { name: "Enable live preview" });
      await act(async () => fireEvent.click(enable));
      await screen.findByText(row.failure);
      // Said once, whichever answer says it.
      expect(screen.getAllByText(row.failure)).toHaveLength(1);
      expect(screen.queryByRole("button", { name: "Enable live preview" }) !== null).toBe(row.offered);
      expect(screen.queryByRole("button", { name: "Retry live preview" }) !== null).toBe(!row.offered);
      expect(calls.filter((name) => name === "start_live_preview").length).toBe(2);
      cleanup();
    }
  });

  it("a setup that succeeds starts the live preview again with no word of the last failure", async () => {
    let answer: () => Promise<unknown> = () => Promise.reject(CANCELLED);
    const calls = previewNative(OFFER, () => answer(), OFFER);
    const { obs } = fakeObs();
    render(<ProgramPreview obs={obs} />);
    const enable = await screen.findByRole("button", { name: "Enable live preview" });
    await act(async () => fireEvent.click(enable));
    await screen.findByText(CANCELLED);
    answer = () => Promise.resolve(null);
    const again = await screen.findByRole("button", { name: "Enable live preview" });
    await act(async () => fireEvent.click(again));
    expect(screen.queryByText(CANCELLED)).toBeNull();
    expect(calls.filter((name) => name === "install_live_preview")).toHaveLength(2);
    expect(calls.filter((name) => name === "start_live_preview").length).toBe(3);
  });

  it("outside the desktop window shows the still picture and cannot go live", () => {
    // Live stored, as a page that never chose has it too.
    localStorage.setItem("veltrano-preview-mode", "live");
    const { obs } = fakeObs();
    render(
      <ProgramPreview obs={{ ...obs, workspace: { ...obs.workspace!, preview: "data:image/jpeg;base64,AAAA" } }} />,
    );
    screen.getByRole("img", { name: "Program: Main" });
    const live = screen.getByRole("button", { name: "Live" });
    expect(live.hasAttribute("disabled")).toBe(true);
    // The choice shown is the still picture that runs, not Live, which cannot run here.
    expect(live.getAttribute("aria-pressed")).toBe("false");
    expect(screen.getByRole("button", { name: "Still · low power" }).getAttribute("aria-pressed")).toBe("true");
    screen.getByText("Still preview · refreshes every 3 seconds");
    expect(localStorage.getItem("veltrano-preview-mode")).toBe("live");
    localStorage.removeItem("veltrano-preview-mode");
  });
});
