import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PageMode } from "../session/mode";
import { loadUntilMounted, RETRY_MS } from "./firstLoad";

/** A session stand-in whose state the test moves. */
function fakeSession(mode: PageMode = "phone", initiallyConnected = false) {
  const listeners = new Set<() => void>();
  let connected = initiallyConnected;
  return {
    mode,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getState: () => ({ connected }),
    /** A state from the event stream (`true`) or the stream lost (`false`). */
    deliver(next: boolean) {
      connected = next;
      for (const listener of [...listeners]) listener();
    },
    listeners,
  };
}

/** A load that fails `failures` times, then mounts "App" into the root. */
function flakyLoad(root: HTMLElement, failures: number) {
  const load = vi.fn(async () => {
    if (load.mock.calls.length <= failures) throw new TypeError("Failed to fetch dynamically imported module: /m.js");
    root.replaceChildren(Object.assign(document.createElement("main"), { textContent: "App" }));
  });
  return load;
}

async function settle() {
  await vi.advanceTimersByTimeAsync(0);
}

describe("loadUntilMounted", () => {
  let root: HTMLElement;
  beforeEach(() => {
    vi.useFakeTimers();
    root = document.createElement("div");
    root.innerHTML = '<p class="loading-line">Loading…</p>';
    document.body.replaceChildren(root);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("mounts at once when the load succeeds, and tries nothing more", async () => {
    const session = fakeSession();
    const load = flakyLoad(root, 0);
    loadUntilMounted(root, load, session);
    await settle();
    expect(root.textContent).toBe("App");
    expect(session.listeners.size).toBe(0);
    session.deliver(true);
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(RETRY_MS * 3);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("shows what failed and tries again by itself until it loads", async () => {
    const session = fakeSession();
    const load = flakyLoad(root, 2);
    loadUntilMounted(root, load, session);
    await settle();
    const alert = root.querySelector('[role="alert"]');
    expect(alert?.querySelector("h1")?.textContent).toBe("The page did not load");
    expect(alert?.querySelector("pre")?.textContent).toBe("Failed to fetch dynamically imported module: /m.js");
    expect(alert?.querySelector("button")?.textContent).toBe("Try again");
    await vi.advanceTimersByTimeAsync(RETRY_MS - 1);
    expect(load).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(load).toHaveBeenCalledTimes(2);
    // The second failure keeps the same panel (and whatever has its focus).
    expect(root.querySelector('[role="alert"]')).toBe(alert);
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(load).toHaveBeenCalledTimes(3);
    expect(root.textContent).toBe("App");
  });

  it.each([
    ["Try again", false, () => root.querySelector("button")?.click()],
    ["the first state", false, (session: ReturnType<typeof fakeSession>) => session.deliver(true)],
    [
      "a state after the stream was lost",
      true,
      (session: ReturnType<typeof fakeSession>) => {
        session.deliver(false);
        session.deliver(true);
      },
    ],
    ["the browser back online", false, () => window.dispatchEvent(new Event("online"))],
  ])("tries again at once on %s", async (_, connected, prompt) => {
    const session = fakeSession("phone", connected);
    const load = flakyLoad(root, 1);
    loadUntilMounted(root, load, session);
    await settle();
    expect(root.querySelector('[role="alert"]')).not.toBeNull();
    prompt(session);
    await settle();
    expect(load).toHaveBeenCalledTimes(2);
    expect(root.textContent).toBe("App");
  });

  it("starts no second load while one is under way", async () => {
    const session = fakeSession();
    let finish: () => void = () => {};
    const load = vi.fn(() => new Promise<void>((done) => (finish = done)));
    loadUntilMounted(root, load, session);
    session.deliver(true);
    window.dispatchEvent(new Event("online"));
    expect(load).toHaveBeenCalledTimes(1);
    finish();
    await settle();
  });

  it("keeps a broadcast overlay empty of messages while it tries again", async () => {
    const session = fakeSession("overlay");
    const load = flakyLoad(root, 1);
    loadUntilMounted(root, load, session);
    await settle();
    expect(root.querySelector('[role="alert"]')).toBeNull();
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(root.textContent).toBe("App");
  });
});
