// The live program preview: frames of OBS's virtual camera read through the
// desktop window's native commands, checked, and drawn at most 15 a second.
// Starts and stops of every preview session of the page are ordered on one
// chain, so a new session never starts before the previous one stopped.

import { errorText } from "../../session/errors";
import type { NativeInvoke } from "../../session/nativeCommands";

export const MAX_FRAME_WIDTH = 640;
export const MAX_FRAME_HEIGHT = 360;
export const FRAME_INTERVAL_MS = 1000 / 15;
export const STALL_LIMIT_MS = 3_000;

export const PREVIEW_FRAME_INVALID = "Invalid live preview frame.";
export const PREVIEW_OPEN_FAILED = "Live preview could not open.";
export const PREVIEW_NOT_RESPONDING = "Live preview stopped responding.";
export const SETUP_MARK = "SETUP_REQUIRED:";

export const PREVIEW_MODE_KEY = "veltrano-preview-mode";
export type PreviewMode = "live" | "still";

export interface PreviewFrame {
  width: number;
  height: number;
  sequence: number;
  /** width × height × 4 bytes of RGBA, rows top to bottom. */
  pixels: Uint8Array;
}

/** The answer's bytes, whether it came as a binary buffer or a list of byte values. */
export function answerBytes(answer: unknown): Uint8Array {
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer)) {
    if (!answer.every((value) => Number.isInteger(value) && value >= 0 && value <= 255))
      throw new Error(PREVIEW_FRAME_INVALID);
    return Uint8Array.from(answer as number[]);
  }
  throw new Error(PREVIEW_FRAME_INVALID);
}

/** A checked frame; null for an empty answer (no new frame yet). */
export function parseFrame(bytes: Uint8Array): PreviewFrame | null {
  if (bytes.length === 0) return null;
  if (bytes.length < 12) throw new Error(PREVIEW_FRAME_INVALID);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  const sequence = view.getUint32(8, true);
  if (width === 0 || height === 0 || width > MAX_FRAME_WIDTH || height > MAX_FRAME_HEIGHT)
    throw new Error(PREVIEW_FRAME_INVALID);
  if (bytes.length !== 12 + width * height * 4) throw new Error(PREVIEW_FRAME_INVALID);
  return { width, height, sequence, pixels: bytes.subarray(12) };
}

export function isSetupError(text: string): boolean {
  return text.includes(SETUP_MARK);
}

/** The stored choice; anything but "still", or unreadable storage, is live. */
export function readPreviewMode(): PreviewMode {
  try {
    return window.localStorage.getItem(PREVIEW_MODE_KEY) === "still" ? "still" : "live";
  } catch {
    return "live";
  }
}

export function writePreviewMode(mode: PreviewMode): void {
  try {
    window.localStorage.setItem(PREVIEW_MODE_KEY, mode);
  } catch {
    // The choice then lasts for this page only.
  }
}

/** The line under the picture. */
export function previewStatusLine(view: {
  frameOnScreen: boolean;
  visible: boolean;
  wanted: boolean;
  error: string;
}): string {
  if (view.frameOnScreen) return "Live preview · up to 15 fps";
  if (!view.visible) return "Preview paused";
  if (view.wanted && view.error === "") return "Starting live preview…";
  return "Still preview · refreshes every 3 seconds";
}

let previewChain: Promise<void> = Promise.resolve();

/** Queues a start or stop behind every earlier one of the page. */
export function onPreviewChain(task: () => Promise<void>): Promise<void> {
  const run = previewChain.then(task);
  previewChain = run.catch(() => {});
  return previewChain;
}

/** Settles once every start and stop queued so far has run. */
export function previewChainSettled(): Promise<void> {
  return previewChain;
}

export interface LoopDeps {
  native: NativeInvoke;
  /** Draws a frame; throws when the canvas cannot be drawn on. */
  draw(frame: PreviewFrame): void;
  frameShown(shown: boolean): void;
  failed(text: string): void;
  now(): number;
}

/** One run of the live preview loop: start a session, poll its frames, stop it. */
export class LivePreviewLoop {
  private ended = false;
  private id: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private lastSequence: number | null = null;
  private lastNewFrame = 0;

  constructor(private readonly deps: LoopDeps) {}

  start(): void {
    void onPreviewChain(async () => {
      let id: string;
      try {
        id = await this.deps.native("start_live_preview");
      } catch (failure) {
        if (!this.ended) this.deps.failed(errorText(failure));
        return;
      }
      if (this.ended) {
        await this.stopSession(id);
        return;
      }
      this.id = id;
      this.lastNewFrame = this.deps.now();
      void this.poll();
    });
  }

  /** Ends the loop: no further poll, and the session is stopped in turn. */
  end(): void {
    this.ended = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    void onPreviewChain(() => this.stopTaken());
  }

  private async poll(): Promise<void> {
    this.timer = null;
    const id = this.id;
    if (id === null) return;
    const started = this.deps.now();
    try {
      const answer = await this.deps.native("live_preview_frame", { id });
      if (this.ended) return;
      const frame = parseFrame(answerBytes(answer));
      if (frame !== null && frame.sequence !== this.lastSequence) {
        this.deps.draw(frame);
        this.lastSequence = frame.sequence;
        this.lastNewFrame = this.deps.now();
        this.deps.frameShown(true);
      }
      if (this.deps.now() - this.lastNewFrame > STALL_LIMIT_MS) throw new Error(PREVIEW_NOT_RESPONDING);
      const delay = Math.max(0, FRAME_INTERVAL_MS - (this.deps.now() - started));
      this.timer = setTimeout(() => void this.poll(), delay);
    } catch (failure) {
      if (this.ended) return;
      this.deps.failed(errorText(failure));
      this.deps.frameShown(false);
      await onPreviewChain(() => this.stopTaken());
    }
  }

  private stopTaken(): Promise<void> {
    const id = this.id;
    this.id = null;
    return this.stopSession(id);
  }

  private async stopSession(id: string | null): Promise<void> {
    if (id === null) return;
    try {
      await this.deps.native("stop_live_preview", { id });
    } catch {
      // The desktop's watchdog ends a session nobody stops.
    }
  }
}
