import { useLayoutEffect, useRef, type ReactNode, type RefObject } from "react";
import { InlineErrorPlaced } from "../InlineError";
import { noticeSpan, scrollForRoom, type Screen, type Span } from "./noticePlace";

/** Room kept between a notice and a key, and between the notices and the screen's ends. */
const GAP = 4;

/**
 * Where the score entry's notices show (a failed or unconfirmed save, the
 * presses not sent): always on screen, over no key, and taking no room of
 * the panel's, so that one coming or going never moves a key. The
 * stylesheet gives them their side and width for each layout.
 */
export function EntryNotices({ children }: { children: ReactNode }) {
  const layer = useRef<HTMLDivElement>(null);
  useNoticePlace(layer);
  return (
    <InlineErrorPlaced.Provider value={true}>
      <div ref={layer} className="entry-notices">
        {children}
      </div>
    </InlineErrorPlaced.Provider>
  );
}

/**
 * What the notices may not lie over: every control of the screen (the
 * entry's keys, the control box's, the header's), the dart slots, the names
 * on the side cards, and the alerts shown elsewhere on the page.
 */
const BLOCKERS = "button, input, select, textarea, summary, [href], ol, .side-name, .inline-error";

/** What the notices in `layer` may not lie over and that shares their width, as parts of the screen's height. */
function blockedSpans(layer: HTMLElement): Span[] {
  const { left, right } = layer.getBoundingClientRect();
  const spans: Span[] = [];
  for (const element of document.querySelectorAll(BLOCKERS)) {
    if (layer.contains(element) || element.closest(".visually-hidden") !== null) continue;
    const rect = element.getBoundingClientRect();
    if (rect.width === 0 || Math.min(rect.right, right) - Math.max(rect.left, left) <= 0) continue;
    spans.push({ top: rect.top - GAP, bottom: rect.bottom + GAP });
  }
  return spans;
}

/**
 * Keeps the notices in `layer` off the screen's controls wherever the page
 * is scrolled: in the first band of the screen, from the layout's side, that
 * no control crosses and that holds them whole. Notices that come on a
 * phone's page the scorer scrolled, when no band holds them, take the room
 * by scrolling the page the least that gives it; the scorer's own scrolling
 * is never undone. Without room the notices fill the largest band and
 * scroll within it.
 */
function useNoticePlace(layer: RefObject<HTMLDivElement | null>): void {
  const lastNeed = useRef(0);
  // After every render: a notice may have come, gone or grown.
  useLayoutEffect(() => {
    const box = layer.current;
    if (box !== null) lastNeed.current = place(box, lastNeed.current);
  });
  useLayoutEffect(() => {
    const box = layer.current;
    if (box === null) return;
    // Only a render may make room; a scroll or a resize places what is there.
    const again = () => {
      place(box, Number.POSITIVE_INFINITY);
    };
    window.addEventListener("scroll", again, { passive: true });
    window.addEventListener("resize", again);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(again);
    observer?.observe(document.documentElement);
    observer?.observe(box);
    return () => {
      window.removeEventListener("scroll", again);
      window.removeEventListener("resize", again);
      observer?.disconnect();
    };
  }, [layer]);
}

/**
 * Places the notices of `box`; when they are higher than `before` pixels and
 * have no room, scrolls the page to make it. Answers their height.
 */
function place(box: HTMLElement, before: number): number {
  box.style.top = "";
  box.style.bottom = "";
  box.style.maxHeight = "";
  if (box.childElementCount === 0) return 0;
  const need = box.scrollHeight;
  const blocked = blockedSpans(box);
  if (blocked.length === 0) return need;
  const root = document.documentElement;
  const height = root.clientHeight;
  const screen: Screen = { height, margin: GAP, blocked };
  // A page at its top shows the keys where the layout puts them, and a
  // desk's header and tabs stay in view: only a phone's page that the scorer
  // scrolled is scrolled further for them.
  if (need > before && window.scrollY > 0 && box.closest(".app-shell.desktop") === null) {
    const by = scrollForRoom(need, screen, window.scrollY, root.scrollHeight - height - window.scrollY);
    if (by !== 0) {
      window.scrollBy(0, by);
      return place(box, Number.POSITIVE_INFINITY);
    }
  }
  const shown = box.getBoundingClientRect();
  const from = (shown.top + shown.bottom) / 2 < height / 2 ? "top" : "bottom";
  const chosen = noticeSpan(need, screen, from);
  if (chosen === null) {
    box.style.maxHeight = "0px";
    return need;
  }
  box.style.top = `${chosen.span.top}px`;
  box.style.bottom = "auto";
  box.style.maxHeight = `${chosen.span.bottom - chosen.span.top}px`;
  return need;
}
