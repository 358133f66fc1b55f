import type { Snapshot } from "../records";

/** Reopen the stream when nothing was heard for longer than this. */
export const SILENCE_LIMIT_MS = 15_000;
/** How often the silence check runs. */
export const SILENCE_CHECK_MS = 5_000;

export interface LiveStreamEvents {
  snapshot(snapshot: Snapshot): void;
  connected(connected: boolean): void;
  /** The stream failed; the browser's event source retries by itself. */
  failed(): void;
  /** The server revoked this client's pairing; the stream is closed for good. */
  revoked(): void;
}

/** The live event stream URL; an event source cannot send headers, so the token travels in the query. */
export function eventsUrl(base: string, token: string): string {
  return `${base}/api/events?token=${encodeURIComponent(token)}`;
}

/**
 * Whether `url` names this computer's own loopback: the desktop window and
 * OBS reach the server there, with or without a network.
 */
export function onLoopback(url: string): boolean {
  let host: string;
  try {
    host = new URL(url).hostname;
  } catch {
    return false;
  }
  return host === "localhost" || host === "[::1]" || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

/**
 * Follows the server's event stream and keeps it alive: reopens it when the
 * browser comes back online, and when it has been silent (no state, no
 * heartbeat) for too long, checked every few seconds and whenever the page's
 * visibility changes. A stream from this computer's loopback does not follow
 * the browser's online state: a computer without a network still reaches it.
 */
export class LiveStream {
  private source: EventSource | null = null;
  private lastHeard = 0;
  private isRevoked = false;
  private disposed = false;
  private readonly cleanups: Array<() => void> = [];
  private readonly needsNetwork: boolean;

  constructor(
    private readonly url: string,
    private readonly events: LiveStreamEvents,
  ) {
    this.needsNetwork = !onLoopback(url);
  }

  start(): void {
    if (this.needsNetwork) {
      this.listen(window, "online", () => this.open());
      this.listen(window, "offline", () => {
        this.events.connected(false);
        this.close();
      });
    }
    this.listen(document, "visibilitychange", () => this.checkSilence());
    const timer = setInterval(() => this.checkSilence(), SILENCE_CHECK_MS);
    this.cleanups.push(() => clearInterval(timer));
    if (this.reachable()) this.open();
  }

  private reachable(): boolean {
    return !this.needsNetwork || navigator.onLine;
  }

  /** Ends the stream for good: removes timers and listeners, closes the source. */
  dispose(): void {
    this.disposed = true;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.close();
  }

  /** Closes the stream for good and reports the revoked pairing, once. */
  revoke(): void {
    if (this.disposed || this.isRevoked) return;
    this.isRevoked = true;
    this.close();
    this.events.connected(false);
    this.events.revoked();
  }

  get revoked(): boolean {
    return this.isRevoked;
  }

  private open(): void {
    if (this.disposed || this.isRevoked) return;
    this.close();
    this.events.connected(false);
    this.lastHeard = Date.now();
    const source = new EventSource(this.url);
    this.source = source;
    source.addEventListener("state", (event) => {
      if (source !== this.source) return;
      this.lastHeard = Date.now();
      let snapshot: Snapshot;
      try {
        snapshot = JSON.parse((event as MessageEvent<string>).data) as Snapshot;
      } catch {
        return;
      }
      this.events.snapshot(snapshot);
      this.events.connected(true);
    });
    source.addEventListener("heartbeat", () => {
      if (source !== this.source) return;
      this.lastHeard = Date.now();
    });
    source.addEventListener("pairing_revoked", () => {
      if (source !== this.source) return;
      this.revoke();
    });
    source.addEventListener("error", () => {
      if (source !== this.source) return;
      this.events.connected(false);
      this.events.failed();
    });
  }

  private close(): void {
    const source = this.source;
    this.source = null;
    source?.close();
  }

  private checkSilence(): void {
    if (this.disposed || this.isRevoked || !this.reachable()) return;
    if (Date.now() - this.lastHeard > SILENCE_LIMIT_MS) this.open();
  }

  private listen(target: EventTarget, type: string, handler: () => void): void {
    target.addEventListener(type, handler);
    this.cleanups.push(() => target.removeEventListener(type, handler));
  }
}
