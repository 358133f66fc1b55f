// Test doubles that speak the browser's own interfaces: an EventSource that
// the test drives by hand, and a fetch whose answers the test releases.

import { vi } from "vitest";

export class FakeEventSource extends EventTarget {
  static instances: FakeEventSource[] = [];
  readonly url: string;
  closed = false;

  constructor(url: string) {
    super();
    this.url = url;
    FakeEventSource.instances.push(this);
  }

  close(): void {
    this.closed = true;
  }

  /** Delivers a server event as the browser would. */
  emit(type: string, data = ""): void {
    this.dispatchEvent(new MessageEvent(type, { data }));
  }

  fail(): void {
    this.dispatchEvent(new Event("error"));
  }

  static latest(): FakeEventSource {
    const source = FakeEventSource.instances.at(-1);
    if (source === undefined) throw new Error("no event source was opened");
    return source;
  }

  static open(): FakeEventSource[] {
    return FakeEventSource.instances.filter((source) => !source.closed);
  }
}

export function installEventSource(): void {
  FakeEventSource.instances = [];
  vi.stubGlobal("EventSource", FakeEventSource);
}

/** A recorded call of the fake fetch, with the means to answer it. */
export interface PendingCall {
  url: string;
  init: RequestInit;
  body: unknown;
  respond(status: number, body: unknown): void;
  respondText(status: number, text: string): void;
  fail(error: Error): void;
}

/**
 * A fetch whose calls wait until the test answers them. Aborting the
 * request's signal rejects it, as a browser does.
 */
export function installFetch(): { calls: PendingCall[]; callsTo(path: string): PendingCall[] } {
  const calls: PendingCall[] = [];
  const fetch = vi.fn((url: string, init: RequestInit = {}) => {
    return new Promise<Response>((resolve, reject) => {
      const answer = (status: number, text: string) =>
        resolve({ ok: status >= 200 && status < 300, status, text: () => Promise.resolve(text) } as Response);
      init.signal?.addEventListener("abort", () =>
        reject(new DOMException("The operation was aborted.", "AbortError")),
      );
      calls.push({
        url,
        init,
        body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
        respond: (status, body) => answer(status, JSON.stringify(body)),
        respondText: answer,
        fail: reject,
      });
    });
  });
  vi.stubGlobal("fetch", fetch);
  return {
    calls,
    callsTo: (path: string) => calls.filter((call) => new URL(call.url).pathname === path),
  };
}

/** Lets every settled promise run its continuations. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
}

/** Puts the page at a URL of the test origin (path and fragment). */
export function visit(pathAndHash: string): void {
  window.history.replaceState(null, "", pathAndHash);
}
