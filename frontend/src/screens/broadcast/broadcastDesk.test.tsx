// The Broadcast tab on the page's real OBS controller, with its workspace loop
// and status poll on fake timers, in front of a small OBS reached through a
// fake server: commands change it, and while it is closed every read is
// refused as the server refuses it.

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../session/api";
import type { Connection } from "../../session/connection";
import { invokeNative } from "../../session/native";
import { obsSetup, snapshot } from "../../testing/records";
import { fakeSession } from "../../testing/session";
import { BroadcastScreen } from "./BroadcastScreen";
import { ObsController } from "./obsController";
import type { ObsCommand, ObsStatus, ObsWorkspace } from "./obsRecords";
import { useObsController } from "./useObs";

const CONNECTION: Connection = { base: "http://127.0.0.1:3210", token: "admin", bootstrap: null };

class DeskObs {
  /** False while OBS is closed: the server then refuses every OBS operation. */
  open = true;
  readonly audio = new Map([
    ["Desktop Audio", { muted: false, volume: 1 }],
    ["Mic/Aux", { muted: true, volume: 0.5 }],
  ]);
  readonly sent: ObsCommand[] = [];
  /** The desktop's native commands, by name; the test may replace one. */
  readonly native: Record<string, () => Promise<unknown>> = {
    connect_managed_obs: async () => {
      this.open = true;
      return this.status();
    },
    start_live_preview: () => Promise.reject("SETUP_REQUIRED: The virtual camera is not installed."),
    stop_live_preview: () => Promise.resolve(null),
  };

  status(): ObsStatus {
    return { connected: true, streaming: false, recording: false, scene: "Main" };
  }

  readonly api = async <T,>(_connection: Connection, path: string, body?: unknown): Promise<T> => {
    if (!this.open) throw new ApiError("Open broadcast controls first.", 409);
    if (path === "/api/obs/command") this.apply(body as ObsCommand);
    if (path === "/api/obs/workspace") return this.workspace() as T;
    if (path === "/api/obs/setup") return obsSetup() as T;
    return this.status() as T;
  };

  private apply(command: ObsCommand): void {
    if (command.command !== "status") this.sent.push(command);
    if (command.command === "set_mute") this.audio.get(command.input)!.muted = command.muted;
    if (command.command === "set_volume") this.audio.get(command.input)!.volume = command.volume;
  }

  private workspace(): ObsWorkspace {
    const audio = [...this.audio].map(([name, state]) => ({ name, ...state }));
    return {
      status: this.status(),
      scenes: ["Main"],
      audio,
      preview: "data:image/jpeg;base64,AAAA",
      preview_error: null,
    };
  }
}

function Desk({ controller }: { controller: ObsController }) {
  const obs = useObsController(controller);
  return <BroadcastScreen obs={obs} session={fakeSession(snapshot())} />;
}

/** Lets `ms` of page time pass, running the timers and promises due in it. */
const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const press = (name: string) => act(async () => fireEvent.click(screen.getByRole("button", { name })));

let obs: DeskObs;

/** The tab open in the desktop window, broadcast controls opened. */
async function openDesk() {
  obs = new DeskObs();
  window.veltranoNative = {
    invoke: (name: string) => (obs.native[name] ?? (() => Promise.reject(`${name} is not available.`)))(),
  };
  const controller = new ObsController({ api: obs.api, native: invokeNative });
  controller.connection = CONNECTION;
  render(<Desk controller={controller} />);
  await press("Open broadcast controls");
  // The first loop step meets the connect still running; the next one reads the workspace.
  await pass(3_000);
  screen.getByRole("img", { name: "Program: Main" });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.veltranoNative;
});

const volumeField = () => screen.getByRole("spinbutton", { name: "Mic/Aux volume percent" }) as HTMLInputElement;
const volumesSent = () => obs.sent.filter((command) => command.command === "set_volume");

// Whole-screen renders; a machine under heavy load can take seconds over them.
describe("the audio volume form", { timeout: 20_000 }, () => {
  it("Set sends the volume the field shows, though the field was never clicked", async () => {
    await openDesk();
    expect(volumeField().value).toBe("50");
    await press("Set Mic/Aux volume");
    expect(volumesSent()).toEqual([{ command: "set_volume", input: "Mic/Aux", volume: 0.5 }]);
    expect(volumeField().value).toBe("50");
  });

  it("the typed volume outlives the rebuild of the audio lines after Unmute, and Set sends it", async () => {
    await openDesk();
    fireEvent.focus(volumeField());
    fireEvent.change(volumeField(), { target: { value: "80" } });
    await press("Unmute Mic/Aux");
    screen.getByRole("button", { name: "Mute Mic/Aux" });
    expect(volumeField().value).toBe("80");
    // Later refreshes keep it too.
    await pass(7_000);
    expect(volumeField().value).toBe("80");
    await press("Set Mic/Aux volume");
    expect(volumesSent()).toEqual([{ command: "set_volume", input: "Mic/Aux", volume: 0.8 }]);
    expect(obs.audio.get("Mic/Aux")).toEqual({ muted: false, volume: 0.8 });
    // Set hands the field back to OBS.
    obs.audio.get("Mic/Aux")!.volume = 0.3;
    await pass(3_000);
    expect(volumeField().value).toBe("30");
  });
});

describe("the live preview's one-time setup", { timeout: 20_000 }, () => {
  it("the workspace keeps its state while the setup closes OBS, through refreshes and status polls", async () => {
    await openDesk();
    let finish = () => {};
    obs.native.install_live_preview = () => {
      // OBS is closed at the end of the setup, which then still takes a while.
      obs.open = false;
      return new Promise((done) => (finish = () => done(null)));
    };
    await press("Enable live preview");
    await pass(11_000);
    screen.getByRole("heading", { name: "Program preview" });
    screen.getByRole("button", { name: "Setting up live preview…" });
    screen.getByText("Connected", { exact: true });
    expect(screen.queryByRole("button", { name: "Open broadcast controls" })).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();

    await act(async () => finish());
    await pass(3_000);
    screen.getByRole("heading", { name: "Program preview" });
    screen.getByRole("img", { name: "Program: Main" });
    screen.getByRole("button", { name: "Mute Desktop Audio" });
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
