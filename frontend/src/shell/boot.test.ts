import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FIRST_RETRY_MS, LAST_RETRY_MS, startBoot } from "./boot";

const ENTRY = "/assets/index-Ab12Cd34.js";

/**
 * A page of its own for each case, as index.html arrives: the entry module in
 * the head, "Loading…" in the root. Its window is a plain event target whose
 * timers are the test's clock.
 */
function openPage(pathname: string) {
  const doc = document.implementation.createHTMLDocument("Veltrano");
  doc.head.innerHTML = `<script type="module" crossorigin src="${ENTRY}"></script><link rel="modulepreload" href="/assets/react-x.js">`;
  doc.body.innerHTML = '<div id="root"><p class="loading-line" role="status">Loading…</p></div>';
  const win = Object.assign(new EventTarget(), {
    document: doc,
    location: { pathname },
    setTimeout: (handler: TimerHandler, ms?: number) => window.setTimeout(handler, ms),
    clearTimeout: (id?: number) => window.clearTimeout(id),
  });
  startBoot(win);
  const entries = () => [...doc.head.querySelectorAll<HTMLScriptElement>('script[type="module"]')];
  /** The one entry script in the page, which the browser fetched with `outcome`. */
  const settle = (outcome: "load" | "error") => {
    const [only, ...more] = entries();
    expect(more).toEqual([]);
    only?.dispatchEvent(new Event(outcome));
  };
  const alert = () => doc.querySelector('#root > [role="alert"]');
  return { doc, win, entries, settle, alert };
}

describe("the page's first recovery", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("says the page did not load and fetches the entry again, under its own address, with growing waits until it loads", () => {
    const page = openPage("/phone");
    page.settle("error");
    const panel = page.alert();
    expect(panel?.querySelector("h1")?.textContent).toBe("The page did not load");
    expect(panel?.querySelector("p")?.textContent).toBe(
      "Part of Veltrano could not be fetched from the desktop. It tries again by itself; keep this phone on the same network as the desktop.",
    );
    expect(panel?.querySelector("button")?.textContent).toBe("Try again");
    expect(page.doc.querySelector(".loading-line")).toBeNull();
    expect(page.entries()).toEqual([]);

    const waits = [FIRST_RETRY_MS, 2 * FIRST_RETRY_MS, LAST_RETRY_MS, LAST_RETRY_MS];
    expect(waits).toEqual([1_000, 2_000, 4_000, 4_000]);
    for (const wait of waits) {
      vi.advanceTimersByTime(wait - 1);
      expect(page.entries()).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(page.entries().map((script) => script.getAttribute("src"))).toEqual([ENTRY]);
      expect(page.entries()[0]?.crossOrigin).toBe("anonymous");
      page.settle("error");
      // The same panel stays (and whatever has its focus).
      expect(page.alert()).toBe(panel);
    }

    vi.advanceTimersByTime(LAST_RETRY_MS);
    page.settle("load");
    // Loaded once: nothing fetches it again, whatever happens next.
    page.win.dispatchEvent(new Event("online"));
    panel?.querySelector("button")?.click();
    vi.advanceTimersByTime(LAST_RETRY_MS * 4);
    expect(page.entries()).toHaveLength(1);
  });

  it.each([
    ["Try again", (page: ReturnType<typeof openPage>) => page.alert()?.querySelector("button")?.click()],
    ["the browser back online", (page: ReturnType<typeof openPage>) => page.win.dispatchEvent(new Event("online"))],
  ])("fetches it again at once on %s, and only once while that fetch is under way", (_, prompt) => {
    const page = openPage("/phone");
    page.settle("error");
    prompt(page);
    expect(page.entries()).toHaveLength(1);
    prompt(page);
    vi.advanceTimersByTime(LAST_RETRY_MS * 2);
    expect(page.entries()).toHaveLength(1);
    page.settle("error");
    // Its failure starts the waits again from where they were.
    vi.advanceTimersByTime(2 * FIRST_RETRY_MS - 1);
    expect(page.entries()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(page.entries()).toHaveLength(1);
  });

  it.each([
    ["/", "Part of Veltrano could not be loaded from the scoring service. It tries again by itself."],
    ["/index.html", "Part of Veltrano could not be loaded from the scoring service. It tries again by itself."],
  ])("tells the desktop page at %s of the scoring service", (path, message) => {
    const page = openPage(path);
    page.settle("error");
    expect(page.alert()?.querySelector("p")?.textContent).toBe(message);
    expect(page.doc.documentElement.classList.contains("overlay-page")).toBe(false);
  });

  it("keeps a broadcast overlay empty of messages while it fetches the entry again", () => {
    const page = openPage("/overlay");
    expect(page.doc.documentElement.classList.contains("overlay-page")).toBe(true);
    page.settle("error");
    expect(page.alert()).toBeNull();
    expect(page.doc.querySelector(".loading-line")).not.toBeNull();
    vi.advanceTimersByTime(FIRST_RETRY_MS);
    page.settle("load");
    expect(page.entries()).toHaveLength(1);
  });

  it("leaves failures of anything but the entry module to the page", () => {
    const page = openPage("/phone");
    const others = [
      Object.assign(page.doc.createElement("script"), { src: "/plain.js" }),
      Object.assign(page.doc.createElement("script"), { type: "module", textContent: "1" }),
      page.doc.head.querySelector("link"),
      Object.assign(page.doc.createElement("img"), { src: "/mark.svg" }),
    ];
    for (const element of others) {
      page.doc.body.append(element ?? "");
      element?.dispatchEvent(new Event("error"));
    }
    vi.advanceTimersByTime(LAST_RETRY_MS * 2);
    expect(page.alert()).toBeNull();
    expect(page.entries()).toHaveLength(1);
  });

  it("stops watching once the entry loaded at the first try", () => {
    const page = openPage("/phone");
    page.settle("load");
    const late = Object.assign(page.doc.createElement("script"), { type: "module", src: "/assets/late.js" });
    page.doc.head.append(late);
    late.dispatchEvent(new Event("error"));
    vi.advanceTimersByTime(LAST_RETRY_MS * 2);
    expect(page.alert()).toBeNull();
    expect(page.entries()).toHaveLength(2);
  });
});
