// @vitest-environment node
import { describe, expect, it } from "vitest";
import { ApiError } from "../../session/api";
import type { Connection } from "../../session/connection";
import { ObsController, type ObsTransport } from "./obsController";
import type { ObsSetup, ObsStatus, ObsWorkspace } from "./obsRecords";

const CONNECTION: Connection = { base: "http://127.0.0.1:3210", token: "admin", bootstrap: null };
const STATUS: ObsStatus = { connected: true, streaming: false, recording: false, scene: "Main" };
const WORKSPACE: ObsWorkspace = { status: { ...STATUS, scene: "Side" }, scenes: ["Main", "Side"], audio: [], preview: null, preview_error: null };
const SETUP = { recording_directory: "/rec" } as ObsSetup;

interface Gate {
  open(): void;
  fail(error: unknown): void;
}

/**
 * A transport whose calls are logged and, for the names in `held`, wait
 * until the test opens or fails them.
 */
function transport(held: string[] = []) {
  const calls: string[] = [];
  const gates = new Map<string, Gate>();
  const answer = (name: string): unknown => {
    if (name === "connect_managed_obs" || name.startsWith("POST /api/obs/command")) return STATUS;
    if (name === "GET /api/obs/workspace") return WORKSPACE;
    if (name === "GET /api/obs/setup") return SETUP;
    return null;
  };
  const call = (name: string) => {
    calls.push(name);
    const key = held.find((prefix) => name.startsWith(prefix));
    if (key === undefined) return Promise.resolve(answer(name));
    held.splice(held.indexOf(key), 1);
    return new Promise((resolve, reject) => {
      gates.set(key, { open: () => resolve(answer(name)), fail: reject });
    });
  };
  const fake: ObsTransport = {
    api: <T,>(_c: Connection, path: string, body?: unknown) =>
      call(body === undefined ? `GET ${path}` : `POST ${path} ${JSON.stringify(body)}`) as Promise<T>,
    native: ((name: string) => call(name)) as ObsTransport["native"],
  };
  return { fake, calls, gates };
}

const tick = () => new Promise((done) => setTimeout(done, 0));

function controller(held: string[] = []) {
  const t = transport(held);
  const obs = new ObsController(t.fake);
  obs.connection = CONNECTION;
  return { obs, ...t };
}

describe("ObsController", () => {
  it("connects: status, then the setup, and offers to reconnect", async () => {
    const { obs, calls } = controller();
    expect(await obs.connectManaged()).toBe(true);
    expect(calls).toEqual(["connect_managed_obs", "GET /api/obs/setup"]);
    expect(obs.getState()).toMatchObject({ status: STATUS, setup: SETUP, workspace: null, canReconnect: true, busy: false });
  });

  it.each([
    ["start_record", false],
    ["set_scene", true],
    ["set_volume", false],
    ["refresh_devices", true],
    ["set_recording_directory", true],
  ] as const)("a %s command reads the workspace, and the setup only when it changed (%s)", async (kind, setup) => {
    const { obs, calls } = controller();
    await obs.command({ command: kind } as never);
    const expected = [`POST /api/obs/command {"command":"${kind}"}`, "GET /api/obs/workspace"];
    if (setup) expected.push("GET /api/obs/setup");
    expect(calls).toEqual(expected);
    expect(obs.getState().status).toEqual(WORKSPACE.status);
  });

  it("runs operations one at a time in the order asked", async () => {
    const { obs, calls, gates } = controller(["connect_managed_obs"]);
    const first = obs.connectManaged();
    const second = obs.command({ command: "start_record" });
    await tick();
    expect(calls).toEqual(["connect_managed_obs"]);
    expect(obs.getState().busy).toBe(true);
    gates.get("connect_managed_obs")!.open();
    expect(await first).toBe(true);
    expect(await second).toBe(true);
    expect(calls.slice(1)).toEqual(["GET /api/obs/setup", 'POST /api/obs/command {"command":"start_record"}', "GET /api/obs/workspace"]);
    expect(obs.getState().busy).toBe(false);
  });

  it("skips the status poll and the workspace refresh while anything runs, without queueing them", async () => {
    const { obs, calls, gates } = controller(["POST /api/obs/command"]);
    const running = obs.command({ command: "stop_record" });
    expect(await obs.pollStatus()).toBe(false);
    expect(await obs.refreshWorkspace()).toBe(false);
    gates.get("POST /api/obs/command")!.open();
    await running;
    expect(calls).toEqual(['POST /api/obs/command {"command":"stop_record"}', "GET /api/obs/workspace"]);
    expect(await obs.pollStatus()).toBe(true);
    expect(calls.at(-1)).toBe('POST /api/obs/command {"command":"status"}');
  });

  it("work that closes OBS runs in the queue with the reconnect after it; background reads wait it out", async () => {
    const { obs, calls, gates, fake } = controller(["install_live_preview"]);
    await obs.connectManaged();
    await obs.refreshWorkspace();
    const setup = obs.reconnectAfter(() => fake.native("install_live_preview"));
    await tick();
    expect(await obs.refreshWorkspace()).toBe(false);
    expect(await obs.pollStatus()).toBe(false);
    expect(obs.getState()).toMatchObject({ busy: true, workspace: WORKSPACE });
    gates.get("install_live_preview")!.open();
    expect(await setup).toBe(true);
    expect(calls.slice(3)).toEqual(["install_live_preview", "connect_managed_obs", "GET /api/obs/setup"]);
    expect(obs.getState()).toMatchObject({ status: STATUS, setup: SETUP, busy: false, error: "" });
  });

  it("a failure of that work reaches its caller alone: the state stays and no message shows", async () => {
    const { obs, calls } = controller();
    await obs.connectManaged();
    await obs.refreshWorkspace();
    const before = obs.getState();
    await expect(obs.reconnectAfter(() => Promise.reject("Stop streaming and recording before setting up live preview."))).rejects.toBe(
      "Stop streaming and recording before setting up live preview.",
    );
    expect(calls).toEqual(["connect_managed_obs", "GET /api/obs/setup", "GET /api/obs/workspace"]);
    expect(obs.getState()).toEqual({ ...before, busy: false, error: "" });
  });

  it("a background read does not mark the page busy", async () => {
    const { obs, gates } = controller(["GET /api/obs/workspace"]);
    const refresh = obs.refreshWorkspace();
    expect(obs.getState().busy).toBe(false);
    await tick();
    gates.get("GET /api/obs/workspace")!.open();
    expect(await refresh).toBe(true);
    expect(obs.getState().workspace).toEqual(WORKSPACE);
  });

  it.each([
    ["a failed command keeps the state and shows the message", "command", new ApiError("OBS: The stream output is already active.", 502), true],
    ["a failed workspace refresh forgets the state", "refresh", new ApiError("Open broadcast controls first.", 409), false],
    ["a failed status poll forgets the state", "poll", new TypeError("Failed to fetch"), false],
    ["a failed connect forgets the state", "connect", "OBS could not be started.", false],
  ] as const)("%s", async (_name, which, failure, kept) => {
    const prefix = { command: "POST /api/obs/command", refresh: "GET /api/obs/workspace", poll: "POST /api/obs/command", connect: "connect_managed_obs" }[which];
    const { obs } = controller();
    await obs.connectManaged();
    await obs.refreshWorkspace();
    const t = transport([prefix]);
    Object.assign(obs, { transport: t.fake });
    const run = { command: () => obs.command({ command: "start_stream" }), refresh: obs.refreshWorkspace, poll: obs.pollStatus, connect: obs.connectManaged }[which]();
    await tick();
    t.gates.get(prefix)!.fail(failure);
    expect(await run).toBe(false);
    const state = obs.getState();
    expect(state.error).toBe(typeof failure === "string" ? failure : failure.message);
    expect(state.status !== null).toBe(kept);
    expect(state.setup !== null).toBe(kept);
    expect(state.busy).toBe(false);
  });

  it("the next foreground operation clears the previous message", async () => {
    const { obs, gates } = controller(["connect_managed_obs"]);
    const run = obs.connectManaged();
    await tick();
    gates.get("connect_managed_obs")!.fail("No OBS.");
    await run;
    expect(obs.getState().error).toBe("No OBS.");
    const again = obs.connectManaged();
    expect(obs.getState().error).toBe("");
    await again;
  });

  it("keeps the workspace on screen while a command runs, and says which command is on its way", async () => {
    const { obs, gates } = controller(["POST /api/obs/command"]);
    await obs.connectManaged();
    await obs.refreshWorkspace();
    const running = obs.command({ command: "set_mute", input: "Mic/Aux", muted: true });
    await tick();
    expect(obs.getState()).toMatchObject({ workspace: WORKSPACE, sending: "set_mute", busy: true });
    gates.get("POST /api/obs/command")!.open();
    expect(await running).toBe(true);
    expect(obs.getState()).toMatchObject({ workspace: WORKSPACE, sending: null, busy: false });
  });

  it("a message holds while the state it speaks of does, and goes when that changes", async () => {
    const recording = { ...WORKSPACE, status: { ...STATUS, recording: true } };
    const { obs } = controller();
    await obs.connectManaged();
    const t = transport(["POST /api/obs/command"]);
    const answers = { workspace: recording as ObsWorkspace };
    Object.assign(obs, {
      transport: {
        ...t.fake,
        api: (c: Connection, path: string, body?: unknown) => (path === "/api/obs/workspace" ? Promise.resolve(answers.workspace) : t.fake.api(c, path, body)),
      },
    });
    await obs.refreshWorkspace();
    const second = obs.command({ command: "stop_record" });
    await tick();
    t.gates.get("POST /api/obs/command")!.fail(new ApiError("OBS: Request failed.", 502));
    expect(await second).toBe(false);
    expect(obs.getState().error).toBe("OBS: Request failed.");
    await obs.refreshWorkspace();
    expect(obs.getState().error).toBe("OBS: Request failed.");
    answers.workspace = WORKSPACE;
    await obs.refreshWorkspace();
    expect(obs.getState().error).toBe("");
  });

  it("does nothing without a connection", async () => {
    const { obs, calls } = controller();
    obs.connection = null;
    expect(await obs.connectManaged()).toBe(false);
    expect(await obs.command({ command: "start_record" })).toBe(false);
    expect(calls).toEqual([]);
  });
});
