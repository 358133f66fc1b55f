// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  FRAME_INTERVAL_MS,
  PREVIEW_FRAME_INVALID,
  LivePreviewLoop,
  PREVIEW_NOT_RESPONDING,
  answerBytes,
  parseFrame,
  previewChainSettled,
  previewStatusLine,
  type PreviewFrame,
} from "./livePreview";

function frameBytes(width: number, height: number, sequence: number, extra = 0): Uint8Array {
  const length = Math.max(0, 12 + width * height * 4 + extra);
  const bytes = new Uint8Array(length);
  const view = new DataView(bytes.buffer);
  if (length >= 12) {
    view.setUint32(0, width, true);
    view.setUint32(4, height, true);
    view.setUint32(8, sequence, true);
  }
  return bytes;
}

describe("parseFrame", () => {
  it.each([
    ["the largest frame", frameBytes(640, 360, 7), true],
    ["a small frame", frameBytes(2, 1, 0), true],
    ["width 641", frameBytes(641, 1, 1), false],
    ["height 361", frameBytes(1, 361, 1), false],
    ["width 0", frameBytes(0, 10, 1), false],
    ["height 0", frameBytes(10, 0, 1), false],
    ["one byte short", frameBytes(4, 4, 1, -1), false],
    ["one byte long", frameBytes(4, 4, 1, 1), false],
    ["shorter than its header", new Uint8Array(11), false],
  ])("%s", (_name, bytes, accepted) => {
    if (accepted) expect(parseFrame(bytes)).not.toBeNull();
    else expect(() => parseFrame(bytes)).toThrow(PREVIEW_FRAME_INVALID);
  });

  it("reads the header little-endian and leaves the pixels", () => {
    const frame = parseFrame(frameBytes(3, 2, 0x01020304)) as PreviewFrame;
    expect([frame.width, frame.height, frame.sequence, frame.pixels.length]).toEqual([3, 2, 0x01020304, 24]);
  });

  it("an empty answer is no new frame", () => {
    expect(parseFrame(new Uint8Array(0))).toBeNull();
  });

  it("reads a buffer and a list of byte values the same way; a list with a non-byte is refused", () => {
    const bytes = frameBytes(1, 1, 9);
    expect(answerBytes(bytes.buffer)).toEqual(bytes);
    expect(answerBytes(Array.from(bytes))).toEqual(bytes);
    expect(() => answerBytes([...Array.from(bytes).slice(1), 256])).toThrow(PREVIEW_FRAME_INVALID);
    expect(() => answerBytes("frame")).toThrow(PREVIEW_FRAME_INVALID);
  });
});

describe("previewStatusLine", () => {
  it.each([
    [{ frameOnScreen: true, visible: true, wanted: true, error: "" }, "Live preview · up to 15 fps"],
    [{ frameOnScreen: false, visible: true, wanted: true, error: "" }, "Starting live preview…"],
    [{ frameOnScreen: false, visible: true, wanted: true, error: "x" }, "Still preview · refreshes every 3 seconds"],
    [{ frameOnScreen: false, visible: true, wanted: false, error: "" }, "Still preview · refreshes every 3 seconds"],
    [{ frameOnScreen: false, visible: false, wanted: false, error: "" }, "Preview paused"],
  ])("%j", (view, expected) => {
    expect(previewStatusLine(view)).toBe(expected);
  });
});

describe("LivePreviewLoop", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  /** A loop against a scripted desktop: `frames` answers each frame request in turn (the last repeats). */
  function loop(
    frames: Array<Uint8Array | Error | Promise<Uint8Array>>,
    start: () => Promise<string> = () => Promise.resolve("s1"),
    calls: string[] = [],
  ) {
    const drawn: number[] = [];
    const errors: string[] = [];
    const shown: boolean[] = [];
    let index = 0;
    const native = async (name: string, args?: Record<string, unknown>) => {
      calls.push(args?.id === undefined ? name : `${name} ${String(args.id)}`);
      if (name === "start_live_preview") return start();
      if (name === "live_preview_frame") {
        const answer = frames[Math.min(index++, frames.length - 1)]!;
        if (answer instanceof Error) throw answer;
        return (await answer).buffer;
      }
      return null;
    };
    const instance = new LivePreviewLoop({
      native: native as never,
      draw: (frame) => drawn.push(frame.sequence),
      frameShown: (value) => shown.push(value),
      failed: (text) => errors.push(text),
      now: () => Date.now(),
    });
    return { instance, calls, drawn, errors, shown };
  }

  const settle = async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
    await previewChainSettled();
  };

  it("draws only new sequences and polls at most 15 times a second", async () => {
    const run = loop([frameBytes(2, 2, 1), frameBytes(2, 2, 1), new Uint8Array(0), frameBytes(2, 2, 2)]);
    run.instance.start();
    await settle();
    await vi.advanceTimersByTimeAsync(1000);
    const polls = run.calls.filter((call) => call.startsWith("live_preview_frame")).length;
    expect(polls).toBeGreaterThanOrEqual(14);
    expect(polls).toBeLessThanOrEqual(16);
    expect(run.drawn).toEqual([1, 2]);
    expect(run.shown).toEqual([true, true]);
    run.instance.end();
    await settle();
    expect(run.calls.at(-1)).toBe("stop_live_preview s1");
    expect(run.errors).toEqual([]);
  });

  it("an invalid frame ends the preview and stops its session", async () => {
    const run = loop([frameBytes(641, 1, 1)]);
    run.instance.start();
    await settle();
    await settle();
    expect(run.errors).toEqual([PREVIEW_FRAME_INVALID]);
    expect(run.shown).toEqual([false]);
    expect(run.calls).toEqual(["start_live_preview", "live_preview_frame s1", "stop_live_preview s1"]);
  });

  it("more than 3 s without a new frame stops it as not responding", async () => {
    const run = loop([frameBytes(2, 2, 5), new Uint8Array(0)]);
    run.instance.start();
    await settle();
    await vi.advanceTimersByTimeAsync(3000);
    expect(run.errors).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    await settle();
    expect(run.errors).toEqual([PREVIEW_NOT_RESPONDING]);
    expect(run.calls.at(-1)).toBe("stop_live_preview s1");
    const polls = run.calls.length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(run.calls.length).toBe(polls);
  });

  it("a failed start shows its text; the setup mark survives", async () => {
    const run = loop([], () => Promise.reject("SETUP_REQUIRED: The virtual camera is not installed."));
    run.instance.start();
    await settle();
    expect(run.errors).toEqual(["SETUP_REQUIRED: The virtual camera is not installed."]);
    expect(run.calls).toEqual(["start_live_preview"]);
  });

  it("a loop ended before its start answered stops that session, and a new start waits for the stop", async () => {
    let answer: (id: string) => void = () => {};
    const order: string[] = [];
    const first = loop([new Uint8Array(0)], () => new Promise((done) => (answer = done)), order);
    first.instance.start();
    await Promise.resolve();
    first.instance.end();
    const second = loop([new Uint8Array(0)], () => Promise.resolve("s2"), order);
    second.instance.start();
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    expect(order).toEqual(["start_live_preview"]);
    answer("s1");
    await settle();
    await settle();
    expect(order.slice(0, 3)).toEqual(["start_live_preview", "stop_live_preview s1", "start_live_preview"]);
    expect(first.errors).toEqual([]);
    second.instance.end();
    await settle();
  });

  it("an answer that arrives after the end is dropped", async () => {
    let deliver: (bytes: Uint8Array) => void = () => {};
    const run = loop([new Promise<Uint8Array>((done) => (deliver = done))]);
    run.instance.start();
    await settle();
    expect(run.calls).toEqual(["start_live_preview", "live_preview_frame s1"]);
    run.instance.end();
    deliver(frameBytes(2, 2, 1));
    await settle();
    await vi.advanceTimersByTimeAsync(FRAME_INTERVAL_MS * 3);
    expect(run.drawn).toEqual([]);
    expect(run.shown).toEqual([]);
    expect(run.calls).toEqual(["start_live_preview", "live_preview_frame s1", "stop_live_preview s1"]);
  });
});
