import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ActionRequest, Command, Controller, PairingInfo } from "../records";
import { FakeEventSource, installEventSource, installFetch, settle, visit } from "../testing/fakes";
import { format, game, snapshot, visit as turn } from "../testing/records";
import { REQUEST_TIMEOUT_MS } from "./api";
import { TOKEN_MISSING_DEVICE } from "./connectSession";
import type { PageMode } from "./mode";
import {
  FIRST_SNAPSHOT_LIMIT_MS,
  SERVICE_NOT_RESPONDING,
  PAIRING_REVOKED,
  SessionController,
  ACTION_UNCONFIRMED,
} from "./session";

const pairing: PairingInfo = {
  api_base: "http://127.0.0.1:3210",
  admin_token: "admin-1",
  phone_urls: [],
  overlay_url: "http://127.0.0.1:3210/overlay#token=overlay-1",
  port: 3210,
};

const UNDO: Command = { type: "undo" };
const STALE = "The match changed on another device. Check the current score and try again.";
const SCORE: Command = {
  type: "score",
  input: { type: "visit", score: 60, zivar_used: 3, checkout: false, bust: false },
};

let fetch: ReturnType<typeof installFetch>;
const sessions: SessionController[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  installEventSource();
  fetch = installFetch();
});

afterEach(() => {
  for (const session of sessions.splice(0)) session.stop();
  window.sessionStorage.clear();
  delete window.veltranoNative;
  visit("/");
  vi.useRealTimers();
});

/** A started session in a browser page opened from a pairing link. */
async function browserSession(mode: PageMode = "phone", path = "/phone#token=scorer-1") {
  visit(path);
  const session = new SessionController(mode);
  sessions.push(session);
  session.start();
  await settle();
  return session;
}

/** A started session in the desktop window. */
async function desktopWindowSession(invoke = vi.fn(() => Promise.resolve<unknown>(pairing))) {
  window.veltranoNative = { invoke };
  const session = new SessionController("desktop");
  sessions.push(session);
  session.start();
  await settle();
  return session;
}

/** A session that is live at the given revision. */
async function liveSession(revision = 5, mode: PageMode = "phone") {
  const session = await browserSession(mode, mode === "phone" ? "/phone#token=scorer-1" : `/${mode}#token=t`);
  FakeEventSource.latest().emit("state", JSON.stringify(snapshot({ revision })));
  expect(session.state.connected).toBe(true);
  return session;
}

function actionCalls() {
  return fetch.callsTo("/api/action");
}

describe("accepting snapshots", () => {
  it("keeps only snapshots whose revision is not older", async () => {
    const session = await liveSession(5);
    const source = FakeEventSource.latest();
    source.emit("state", JSON.stringify(snapshot({ revision: 4, can_undo: true })));
    expect(session.state.snapshot).toMatchObject({ revision: 5, can_undo: false });
    source.emit("state", JSON.stringify(snapshot({ revision: 5, can_undo: true })));
    expect(session.state.snapshot).toMatchObject({ revision: 5, can_undo: true });
  });

  it("ignores a stream event older than an action's answer", async () => {
    const session = await liveSession(5);
    const sent = session.submit(UNDO);
    actionCalls()[0]!.respond(200, snapshot({ revision: 7 }));
    expect(await sent).toBe(true);
    FakeEventSource.latest().emit("state", JSON.stringify(snapshot({ revision: 6 })));
    expect(session.state.snapshot?.revision).toBe(7);
  });

  it("computes scoring control from the snapshot's controller", async () => {
    const session = await liveSession(1);
    expect(session.ownsControl).toBe(false);
    FakeEventSource.latest().emit(
      "state",
      JSON.stringify(snapshot({ revision: 2, controller: { id: session.id, name: "Phone scorer" } })),
    );
    expect(session.ownsControl).toBe(true);
    FakeEventSource.latest().emit(
      "state",
      JSON.stringify(snapshot({ revision: 3, controller: { id: "someone-else", name: "Desktop scorer" } })),
    );
    expect(session.ownsControl).toBe(false);
  });
});

describe("sending actions", () => {
  it("builds the request from the newest snapshot, the device id and the mode's name", async () => {
    const session = await liveSession(5);
    void session.submit(SCORE);
    const body = actionCalls()[0]!.body as ActionRequest;
    expect(Object.keys(body)).toEqual(["id", "revision", "client_id", "client_name", "command"]);
    expect(body).toMatchObject({ revision: 5, client_id: session.id, client_name: "Phone scorer", command: SCORE });
    expect(body.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(body.id).not.toBe(session.id);
    expect(actionCalls()[0]!.init.headers).toMatchObject({ Authorization: "Bearer scorer-1" });
  });

  it("sends one action at a time, checked synchronously", async () => {
    const session = await liveSession(5);
    const first = session.submit(UNDO);
    const second = session.submit(SCORE);
    expect(session.state.busy).toBe(true);
    expect(await second).toBe(false);
    expect(actionCalls()).toHaveLength(1);
    actionCalls()[0]!.respond(200, snapshot({ revision: 6 }));
    expect(await first).toBe(true);
    expect(session.state.busy).toBe(false);
    void session.submit(SCORE);
    expect(actionCalls()).toHaveLength(2);
    expect((actionCalls()[1]!.body as ActionRequest).revision).toBe(6);
  });

  it.each([
    ["no snapshot yet", async () => browserSession()],
    [
      "the stream is down",
      async () => {
        const session = await liveSession(5);
        FakeEventSource.latest().fail();
        return session;
      },
    ],
  ])("refuses to send while %s", async (_name, make) => {
    const session = await make();
    expect(await session.submit(UNDO)).toBe(false);
    expect(actionCalls()).toHaveLength(0);
  });

  it("shows a refusal beside its command, keeps no request and reloads the state", async () => {
    const session = await liveSession(5);
    const sent = session.submit(SCORE);
    actionCalls()[0]!.respond(409, {
      error: "The match changed on another device. Check the current score and try again.",
    });
    expect(await sent).toBe(false);
    expect(session.state).toMatchObject({
      error: "The match changed on another device. Check the current score and try again.",
      errorCommand: SCORE,
      uncertain: null,
      busy: false,
    });
    const reload = fetch.callsTo("/api/state")[0]!;
    reload.respond(200, snapshot({ revision: 8 }));
    await settle();
    expect(session.state.snapshot?.revision).toBe(8);
    // The next action starts clean.
    void session.submit(UNDO);
    expect(session.state.error).toBe("");
    expect(session.state.errorCommand).toBeNull();
  });

  it("forgets a refusal when the user leaves its form", async () => {
    const session = await liveSession(5);
    const sent = session.submit(SCORE);
    actionCalls()[0]!.respond(400, { error: "One player must reach the legs target." });
    await sent;
    session.dismissError();
    expect(session.state).toMatchObject({ error: "", errorCommand: null });
  });

  it("keeps a refusal's message through the state it was judged against and drops it once that moves on", async () => {
    const session = await liveSession(5);
    const source = FakeEventSource.latest();
    const sent = session.submit(SCORE);
    actionCalls()[0]!.respond(409, { error: STALE });
    await sent;
    // The change that caused the refusal may arrive before the state read.
    const judged = snapshot({ revision: 6, game: game({ history: [turn()] }) });
    source.emit("state", JSON.stringify(judged));
    expect(session.state.error).toBe(STALE);
    fetch.callsTo("/api/state")[0]!.respond(200, judged);
    await settle();
    expect(session.state).toMatchObject({ error: STALE, errorCommand: SCORE });
    // A newer state that leaves the game as it was is no news to the refusal.
    source.emit("state", JSON.stringify({ ...judged, revision: 7, formats: [format([])] }));
    expect(session.state.error).toBe(STALE);
    source.emit(
      "state",
      JSON.stringify(snapshot({ revision: 8, game: game({ history: [turn(), turn({ player: 1 })] }) })),
    );
    expect(session.state).toMatchObject({ error: "", errorCommand: null });
  });

  it("judges a refusal against the next state when the state read fails", async () => {
    const session = await liveSession(5);
    const sent = session.submit(SCORE);
    actionCalls()[0]!.respond(409, { error: STALE });
    await sent;
    fetch.callsTo("/api/state")[0]!.fail(new TypeError("Failed to fetch"));
    await settle();
    const source = FakeEventSource.latest();
    source.emit("state", JSON.stringify(snapshot({ revision: 6, game: game() })));
    expect(session.state.error).toBe(STALE);
    source.emit("state", JSON.stringify(snapshot({ revision: 7, game: game({ history: [turn()] }) })));
    expect(session.state.error).toBe("");
  });

  it("tells a phone that lost control while it sent a visit who took it, once the state shows it", async () => {
    const session = await liveSession(5);
    const source = FakeEventSource.latest();
    source.emit(
      "state",
      JSON.stringify(snapshot({ revision: 6, controller: { id: session.id, name: "Phone scorer" } })),
    );
    const sent = session.submit(SCORE);
    actionCalls()[0]!.respond(409, { error: STALE });
    await sent;
    expect(session.state.error).toBe(STALE);
    source.emit("state", JSON.stringify(snapshot({ revision: 7, controller: { id: "desk", name: "Desktop scorer" } })));
    expect(session.state.error).toBe("The desktop took scoring control. Your visit of 60 was not recorded.");
    fetch
      .callsTo("/api/state")[0]!
      .respond(200, snapshot({ revision: 7, controller: { id: "desk", name: "Desktop scorer" } }));
    await settle();
    source.emit(
      "state",
      JSON.stringify(snapshot({ revision: 8, controller: { id: "desk", name: "Desktop scorer" }, game: game() })),
    );
    expect(session.state.error).toBe("");
  });

  it("marks the stream down when the reload after a refusal fails", async () => {
    const session = await liveSession(5);
    const sent = session.submit(SCORE);
    actionCalls()[0]!.respond(400, { error: "Take scoring control before entering a score." });
    await sent;
    fetch.callsTo("/api/state")[0]!.fail(new TypeError("Failed to fetch"));
    await settle();
    expect(session.state.connected).toBe(false);
  });
});

describe("a claim refused for a revision conflict", () => {
  const TAKE_OVER: Command = { type: "claim", force: true };
  const PHONE: Controller = { id: "phone-2", name: "Phone scorer" };
  /** The desk's session at revision 5, a phone holding control. */
  async function deskWhilePhoneScores() {
    const session = await desktopWindowSession();
    FakeEventSource.latest().emit("state", JSON.stringify(snapshot({ revision: 5, controller: PHONE })));
    return session;
  }
  /** The state after the phone's dart number `darts`. */
  const darted = (revision: number, darts: number) =>
    snapshot({
      revision,
      controller: PHONE,
      game: game({ pending: Array.from({ length: darts }, () => ({ segment: 20, multiplier: 1 })) }),
    });

  // [command refused, whether it is sent once more at the newest revision]
  it.each([
    ["the desk's take-over", TAKE_OVER, true],
    ["a phone's claim", { type: "claim", force: false } as Command, true],
    ["a visit", SCORE, false],
    ["an undo", UNDO, false],
    ["a release", { type: "release" } as Command, false],
  ])("%s: sent once more at the newest revision: %s", async (_name, command, again) => {
    const session = await deskWhilePhoneScores();
    const sent = session.submit(command);
    actionCalls()[0]!.respond(409, { error: STALE });
    await settle();
    fetch.callsTo("/api/state")[0]!.respond(200, darted(6, 1));
    await settle();
    if (!again) {
      expect(await sent).toBe(false);
      expect(actionCalls()).toHaveLength(1);
      expect(session.state).toMatchObject({ error: STALE, errorCommand: command });
      return;
    }
    // Busy throughout, and nothing said of the first refusal.
    expect(session.state).toMatchObject({ busy: true, error: "", errorCommand: null });
    expect(actionCalls()).toHaveLength(2);
    const [first, second] = actionCalls().map((call) => call.body as ActionRequest);
    expect(second).toMatchObject({ revision: 6, command, client_id: session.id });
    expect(second!.id).not.toBe(first!.id);
    actionCalls()[1]!.respond(200, snapshot({ revision: 7, controller: { id: session.id, name: "Desktop scorer" } }));
    expect(await sent).toBe(true);
    expect(session.state).toMatchObject({ busy: false, error: "", errorCommand: null, uncertain: null });
    expect(session.ownsControl).toBe(true);
  });

  it("refused again, its message stands through the phone's darts and turns until the scorer acts", async () => {
    const session = await deskWhilePhoneScores();
    const source = FakeEventSource.latest();
    const sent = session.submit(TAKE_OVER);
    actionCalls()[0]!.respond(409, { error: STALE });
    await settle();
    fetch.callsTo("/api/state")[0]!.respond(200, darted(6, 1));
    await settle();
    actionCalls()[1]!.respond(409, { error: STALE });
    expect(await sent).toBe(false);
    expect(actionCalls()).toHaveLength(2);
    fetch.callsTo("/api/state")[1]!.respond(200, darted(7, 2));
    await settle();
    expect(session.state).toMatchObject({ error: STALE, errorCommand: TAKE_OVER });
    source.emit("state", JSON.stringify(darted(8, 3)));
    source.emit(
      "state",
      JSON.stringify(snapshot({ revision: 9, controller: PHONE, game: game({ history: [turn()] }) })),
    );
    expect(session.state).toMatchObject({ error: STALE, errorCommand: TAKE_OVER });
    // The scorer takes over again.
    void session.submit(TAKE_OVER);
    expect(session.state).toMatchObject({ error: "", errorCommand: null });
  });

  it("is not sent again when the state cannot be read, and its refusal shows", async () => {
    const session = await deskWhilePhoneScores();
    const sent = session.submit(TAKE_OVER);
    actionCalls()[0]!.respond(409, { error: STALE });
    await settle();
    fetch.callsTo("/api/state")[0]!.fail(new TypeError("Failed to fetch"));
    expect(await sent).toBe(false);
    expect(actionCalls()).toHaveLength(1);
    expect(session.state).toMatchObject({ error: STALE, errorCommand: TAKE_OVER, busy: false });
  });

  it("is not sent again after another refusal", async () => {
    const session = await liveSession(5);
    const command: Command = { type: "claim", force: false };
    const sent = session.submit(command);
    actionCalls()[0]!.respond(400, {
      error: "Another device is scoring. Release control there, or take over on the desktop.",
    });
    expect(await sent).toBe(false);
    await settle();
    expect(actionCalls()).toHaveLength(1);
  });
});

describe("an action whose outcome is unknown", () => {
  async function unconfirmed(fail: "network" | "timeout") {
    const session = await liveSession(5);
    const sent = session.submit(SCORE);
    if (fail === "network") actionCalls()[0]!.fail(new TypeError("Failed to fetch"));
    else vi.advanceTimersByTime(REQUEST_TIMEOUT_MS);
    expect(await sent).toBe(false);
    return session;
  }

  it.each(["network", "timeout"] as const)("after a %s failure is kept for a retry", async (fail) => {
    const session = await unconfirmed(fail);
    expect(session.state).toMatchObject({ error: ACTION_UNCONFIRMED, errorCommand: SCORE, busy: false });
    expect(session.state.uncertain).toEqual(actionCalls()[0]!.body);
  });

  it("blocks every new action until it is settled, and its message stays", async () => {
    const session = await unconfirmed("network");
    session.dismissError();
    FakeEventSource.latest().emit("state", JSON.stringify(snapshot({ revision: 9 })));
    expect(session.state).toMatchObject({ error: ACTION_UNCONFIRMED, errorCommand: SCORE });
    expect(await session.submit(UNDO)).toBe(false);
    expect(actionCalls()).toHaveLength(1);
  });

  it("is retried with the same id and revision, even after newer snapshots", async () => {
    const session = await unconfirmed("timeout");
    FakeEventSource.latest().emit("state", JSON.stringify(snapshot({ revision: 6 })));
    const retried = session.retry();
    expect(actionCalls()).toHaveLength(2);
    expect(actionCalls()[1]!.init.body).toBe(actionCalls()[0]!.init.body);
    expect((actionCalls()[1]!.body as ActionRequest).revision).toBe(5);
    actionCalls()[1]!.respond(200, snapshot({ revision: 6 }));
    expect(await retried).toBe(true);
    expect(session.state.uncertain).toBeNull();
    void session.submit(UNDO);
    expect(actionCalls()).toHaveLength(3);
  });

  it("is dropped when the server refuses the retry", async () => {
    const session = await unconfirmed("network");
    const retried = session.retry();
    actionCalls()[1]!.respond(409, {
      error: "The match changed on another device. Check the current score and try again.",
    });
    expect(await retried).toBe(false);
    expect(session.state.uncertain).toBeNull();
  });

  it("stays when the retry gets no answer either", async () => {
    const session = await unconfirmed("network");
    const kept = session.state.uncertain;
    const retried = session.retry();
    actionCalls()[1]!.fail(new TypeError("Failed to fetch"));
    expect(await retried).toBe(false);
    expect(session.state.uncertain).toBe(kept);
  });

  it.each([507, 503])("after a storage failure (%i) shows its message and is kept for a retry", async (status) => {
    const session = await liveSession(5);
    const sent = session.submit(SCORE);
    actionCalls()[0]!.respond(status, { error: "Local database error: database or disk is full" });
    expect(await sent).toBe(false);
    expect(session.state).toMatchObject({
      error: "Local database error: database or disk is full",
      errorCommand: SCORE,
    });
    expect(session.state.uncertain).toEqual(actionCalls()[0]!.body);
    const retried = session.retry();
    expect(actionCalls()[1]!.init.body).toBe(actionCalls()[0]!.init.body);
    actionCalls()[1]!.respond(200, snapshot({ revision: 6 }));
    expect(await retried).toBe(true);
    expect(session.state.uncertain).toBeNull();
  });

  it("retry does nothing without an unconfirmed request", async () => {
    const session = await liveSession(5);
    expect(await session.retry()).toBe(false);
    expect(actionCalls()).toHaveLength(0);
  });
});

describe("start-up", () => {
  it("shows why a browser page cannot connect", async () => {
    const session = await browserSession("phone", "/phone");
    expect(session.state.startupError).toEqual({ title: "Cannot connect to the match", message: TOKEN_MISSING_DEVICE });
    expect(FakeEventSource.instances).toHaveLength(0);
  });

  it("shows bootstrap's UserError as it comes", async () => {
    const failure = {
      title: "Scoring port is already in use",
      message: "Close the other Veltrano window, then try again.",
      details: "os error 98",
    };
    const session = await desktopWindowSession(vi.fn(() => Promise.reject(failure)));
    expect(session.state.startupError).toEqual(failure);
  });

  it("connects the desktop window to the bootstrap address with the admin token", async () => {
    const session = await desktopWindowSession();
    expect(session.state.connection).toEqual({ base: pairing.api_base, token: "admin-1", bootstrap: pairing });
    expect(FakeEventSource.latest().url).toBe("http://127.0.0.1:3210/api/events?token=admin-1");
  });

  // prettier-ignore
  it.each([
    ["desktop", SERVICE_NOT_RESPONDING.desktop],
    ["phone", SERVICE_NOT_RESPONDING.device],
  ] as const)("a %s page without a first snapshot in fifteen seconds says the service is not responding", async (mode, error) => {
    const session = mode === "desktop" ? await desktopWindowSession() : await browserSession();
    vi.advanceTimersByTime(FIRST_SNAPSHOT_LIMIT_MS - 1);
    expect(session.state.startupError).toBeNull();
    vi.advanceTimersByTime(1);
    expect(session.state.startupError).toEqual(error);
    FakeEventSource.latest().emit("state", JSON.stringify(snapshot({ revision: 1 })));
    expect(session.state.startupError).toBeNull();
  });

  it("Try again keeps the last snapshot and connects again", async () => {
    const invoke = vi.fn(() => Promise.resolve<unknown>(pairing));
    const session = await desktopWindowSession(invoke);
    FakeEventSource.latest().emit("state", JSON.stringify(snapshot({ revision: 3 })));
    session.retryStartup();
    expect(session.state).toMatchObject({ connection: null, startupError: null, connected: false });
    expect(FakeEventSource.instances[0]!.closed).toBe(true);
    await settle();
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(session.state.snapshot?.revision).toBe(3);
    expect(FakeEventSource.open()).toHaveLength(1);
  });

  it("drops a connect answer that arrives after a newer attempt", async () => {
    let rejectFirst: (reason: unknown) => void = () => {};
    const invoke = vi
      .fn<() => Promise<unknown>>()
      .mockImplementationOnce(() => new Promise((_resolve, reject) => (rejectFirst = reject)))
      .mockImplementation(() => Promise.resolve(pairing));
    const session = await desktopWindowSession(invoke);
    session.retryStartup();
    await settle();
    rejectFirst({ title: "Late", message: "Too late." });
    await settle();
    expect(session.state.startupError).toBeNull();
    expect(session.state.connection).not.toBeNull();
  });
});

describe("pairing", () => {
  it("a new pairing link in the tab starts over with its token", async () => {
    const session = await liveSession(9);
    const old = FakeEventSource.latest();
    visit("/phone#token=scorer-2");
    window.dispatchEvent(new HashChangeEvent("hashchange"));
    expect(session.state).toMatchObject({ snapshot: null, connected: false, uncertain: null, startupError: null });
    await settle();
    expect(old.closed).toBe(true);
    expect(FakeEventSource.latest().url).toContain("token=scorer-2");
    expect(window.sessionStorage.getItem("zivar-token-phone")).toBe("scorer-2");
    expect(window.location.hash).toBe("");
    // The new server may be at any revision, older ones included.
    FakeEventSource.latest().emit("state", JSON.stringify(snapshot({ revision: 2 })));
    expect(session.state.snapshot?.revision).toBe(2);
  });

  it("a fragment without a token changes nothing", async () => {
    const session = await liveSession(9);
    visit("/phone#section");
    window.dispatchEvent(new HashChangeEvent("hashchange"));
    expect(session.state.snapshot?.revision).toBe(9);
    expect(FakeEventSource.instances).toHaveLength(1);
  });

  it("drops the answer of an action sent under the previous pairing", async () => {
    const session = await liveSession(9);
    const sent = session.submit(UNDO);
    visit("/phone#token=scorer-2");
    window.dispatchEvent(new HashChangeEvent("hashchange"));
    actionCalls()[0]!.respond(200, snapshot({ revision: 10 }));
    expect(await sent).toBe(false);
    expect(session.state.snapshot).toBeNull();
    expect(session.state.busy).toBe(false);
  });

  async function expectRevoked(session: SessionController) {
    expect(session.state.startupError).toEqual(PAIRING_REVOKED);
    expect(session.state.connected).toBe(false);
    expect(session.state.uncertain).toBeNull();
    expect(window.sessionStorage.getItem("zivar-token-phone")).toBeNull();
    expect(FakeEventSource.open()).toHaveLength(0);
    // A reload now finds no token.
    session.stop();
    const reloaded = await browserSession("phone", "/phone");
    expect(reloaded.state.startupError?.message).toBe(TOKEN_MISSING_DEVICE);
  }

  it("the stream's pairing_revoked event ends the pairing", async () => {
    const session = await liveSession(5);
    const sent = session.submit(SCORE);
    actionCalls()[0]!.fail(new TypeError("Failed to fetch"));
    await sent;
    FakeEventSource.latest().emit("pairing_revoked");
    await expectRevoked(session);
  });

  it("a phone learns of a reset from a 401 on the state after a stream error", async () => {
    const session = await liveSession(5);
    FakeEventSource.latest().fail();
    const check = fetch.callsTo("/api/state")[0]!;
    check.respond(401, { error: "This device is no longer paired." });
    await settle();
    await expectRevoked(session);
  });

  it.each([
    ["any other refusal", 500],
    ["a success", 200],
  ])("a phone keeps its pairing on %s of the state check", async (_name, status) => {
    const session = await liveSession(5);
    FakeEventSource.latest().fail();
    fetch
      .callsTo("/api/state")[0]!
      .respond(status, status === 200 ? snapshot({ revision: 6 }) : { error: "The match store is unavailable." });
    await settle();
    expect(session.state.startupError).toBeNull();
    expect(window.sessionStorage.getItem("zivar-token-phone")).toBe("scorer-1");
    expect(session.state.snapshot?.revision).toBe(5);
  });

  it("only a phone checks the state after a stream error", async () => {
    await liveSession(5, "overlay");
    FakeEventSource.latest().fail();
    expect(fetch.callsTo("/api/state")).toHaveLength(0);
  });
});
