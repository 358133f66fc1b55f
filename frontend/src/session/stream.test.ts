import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeEventSource, installEventSource } from "../testing/fakes";
import { snapshot } from "../testing/records";
import { eventsUrl, LiveStream, onLoopback, SILENCE_CHECK_MS, SILENCE_LIMIT_MS, type LiveStreamEvents } from "./stream";

function recorder() {
  const log: string[] = [];
  const events: LiveStreamEvents = {
    snapshot: (s) => log.push(`snapshot ${s.revision}`),
    connected: (c) => log.push(`connected ${c}`),
    failed: () => log.push("failed"),
    revoked: () => log.push("revoked"),
  };
  return { log, events };
}

let online = true;
const streams: LiveStream[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  installEventSource();
  online = true;
  vi.spyOn(navigator, "onLine", "get").mockImplementation(() => online);
});
afterEach(() => {
  for (const stream of streams.splice(0)) stream.dispose();
  vi.useRealTimers();
});

/** A phone's server address: over the network. */
const LAN_BASE = "http://192.168.1.20:3210";

function start(base = "http://127.0.0.1:3210") {
  const { log, events } = recorder();
  const stream = new LiveStream(eventsUrl(base, "a b&c"), events);
  streams.push(stream);
  stream.start();
  return { log, stream };
}

describe("LiveStream", () => {
  it("puts the URL-encoded token in the query", () => {
    start();
    expect(FakeEventSource.latest().url).toBe("http://127.0.0.1:3210/api/events?token=a%20b%26c");
  });

  it("reports snapshots and the connected state from state events", () => {
    const { log } = start();
    FakeEventSource.latest().emit("state", JSON.stringify(snapshot({ revision: 3 })));
    FakeEventSource.latest().emit("state", "not json");
    FakeEventSource.latest().fail();
    expect(log).toEqual(["connected false", "snapshot 3", "connected true", "connected false", "failed"]);
  });

  it("reopens after more than fifteen seconds of silence, not while heartbeats arrive", () => {
    start();
    const first = FakeEventSource.latest();
    for (let t = 0; t < 4; t += 1) {
      vi.advanceTimersByTime(SILENCE_CHECK_MS);
      first.emit("heartbeat");
    }
    expect(FakeEventSource.instances).toHaveLength(1);
    vi.advanceTimersByTime(SILENCE_LIMIT_MS + SILENCE_CHECK_MS);
    expect(first.closed).toBe(true);
    expect(FakeEventSource.open()).toHaveLength(1);
    expect(FakeEventSource.instances).toHaveLength(2);
  });

  it("checks the silence when the page becomes visible", () => {
    start();
    vi.setSystemTime(Date.now() + SILENCE_LIMIT_MS + 1);
    document.dispatchEvent(new Event("visibilitychange"));
    expect(FakeEventSource.instances).toHaveLength(2);
  });

  it("closes when offline and reopens when online", () => {
    const { log } = start(LAN_BASE);
    online = false;
    window.dispatchEvent(new Event("offline"));
    expect(FakeEventSource.open()).toHaveLength(0);
    vi.advanceTimersByTime(SILENCE_LIMIT_MS * 3);
    expect(FakeEventSource.instances).toHaveLength(1);
    online = true;
    window.dispatchEvent(new Event("online"));
    expect(FakeEventSource.open()).toHaveLength(1);
    expect(log.filter((l) => l === "connected false").length).toBeGreaterThanOrEqual(2);
  });

  it("does not open while the browser is offline at start", () => {
    online = false;
    start(LAN_BASE);
    expect(FakeEventSource.instances).toHaveLength(0);
  });

  it.each(["http://127.0.0.1:3210", "http://127.5.0.1:41000", "http://localhost:3210", "http://[::1]:3210"])(
    "a stream from the loopback (%s) opens and stays open while the browser is offline",
    (base) => {
      online = false;
      const { log } = start(base);
      expect(FakeEventSource.open()).toHaveLength(1);
      FakeEventSource.latest().emit("state", JSON.stringify(snapshot({ revision: 2 })));
      window.dispatchEvent(new Event("offline"));
      expect(FakeEventSource.open()).toHaveLength(1);
      // The silence check still reopens a stream that went quiet.
      vi.advanceTimersByTime(SILENCE_LIMIT_MS + SILENCE_CHECK_MS);
      expect(FakeEventSource.instances).toHaveLength(2);
      expect(FakeEventSource.open()).toHaveLength(1);
      expect(log).toContain("snapshot 2");
      expect(log.at(-1)).toBe("connected false");
    },
  );

  it("tells this computer's loopback from network addresses", () => {
    const cases: Array<[string, boolean]> = [
      ["http://127.0.0.1:3210/api/events?token=x", true],
      ["http://localhost/api/events", true],
      ["http://[::1]:3210/", true],
      ["http://192.168.1.20:3210/", false],
      ["http://127.0.0.1.example.org/", false],
      ["http://10.127.0.1/", false],
      ["not a url", false],
    ];
    for (const [url, loopback] of cases) expect(onLoopback(url), url).toBe(loopback);
  });

  it("a revoked pairing closes the stream for good and is reported once", () => {
    const { log, stream } = start(LAN_BASE);
    FakeEventSource.latest().emit("pairing_revoked");
    stream.revoke();
    window.dispatchEvent(new Event("online"));
    vi.advanceTimersByTime(SILENCE_LIMIT_MS * 3);
    expect(log.filter((l) => l === "revoked")).toHaveLength(1);
    expect(FakeEventSource.open()).toHaveLength(0);
    expect(FakeEventSource.instances).toHaveLength(1);
  });

  it("does nothing after dispose", () => {
    const { log, stream } = start(LAN_BASE);
    const source = FakeEventSource.latest();
    stream.dispose();
    expect(source.closed).toBe(true);
    stream.revoke();
    source.emit("state", JSON.stringify(snapshot()));
    window.dispatchEvent(new Event("online"));
    vi.advanceTimersByTime(SILENCE_LIMIT_MS * 3);
    expect(log).toEqual(["connected false"]);
    expect(FakeEventSource.instances).toHaveLength(1);
  });

  it("ignores events of a stream it has replaced", () => {
    const { log } = start(LAN_BASE);
    const old = FakeEventSource.latest();
    window.dispatchEvent(new Event("online"));
    old.emit("state", JSON.stringify(snapshot({ revision: 9 })));
    old.emit("pairing_revoked");
    expect(log).not.toContain("snapshot 9");
    expect(log).not.toContain("revoked");
  });
});
