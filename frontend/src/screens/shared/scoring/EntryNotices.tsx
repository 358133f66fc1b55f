import { useLayoutEffect, useRef, type ReactNode, type RefObject } from "react";
import { InlineErrorPlaced } from "../InlineError";
import { noticeSpan, type Screen, type Span } from "./noticePlace";
import { tightWidth } from "./useTightCut";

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
 * What the notices keep off: the entry's own controls (its keys) always;
 * the screen's other controls (the control box's, the header's), the names
 * on the side cards and the alerts shown elsewhere on the page wherever a
 * band clear of them holds the notices whole.
 */
const AVOIDED = "button, input, select, textarea, summary, [href], ol, .side-name, .inline-error";
/** What the phone's layout pins at the screen's top while the page scrolls under it. */
const PINNED = ".app-header, .screen-heading, .scoreboard";

/**
 * The keys of the entry, and what the notices in `layer` had better not lie
 * over, that share their width, as the parts of the screen's height that
 * show: a key scrolled under what the layout pins at the top is out of view.
 */
function spansUnder(layer: HTMLElement): { keys: Span[]; avoided: Span[] } {
  const { left, right } = layer.getBoundingClientRect();
  const pinnedFoot = Math.max(
    Number.NEGATIVE_INFINITY,
    ...[...document.querySelectorAll(PINNED)]
      .filter((element) => getComputedStyle(element).position === "sticky")
      .map((element) => element.getBoundingClientRect().bottom),
  );
  const keys: Span[] = [];
  const avoided: Span[] = [];
  for (const element of document.querySelectorAll(AVOIDED)) {
    if (layer.contains(element) || element.closest(".visually-hidden") !== null) continue;
    const rect = element.getBoundingClientRect();
    if (rect.width === 0 || Math.min(rect.right, right) - Math.max(rect.left, left) <= 0) continue;
    if (element.closest(".score-entry") === null) {
      avoided.push({ top: rect.top - GAP, bottom: rect.bottom + GAP });
    } else if (rect.bottom > pinnedFoot) {
      keys.push({ top: Math.max(rect.top, pinnedFoot) - GAP, bottom: rect.bottom + GAP });
    }
  }
  return { keys, avoided };
}

/**
 * Keeps the notices in `layer` off the entry's keys wherever the page is
 * scrolled, and off the screen's other controls where there is room: in the
 * first band of the screen, from the layout's side, that holds them whole.
 * The page is never scrolled for them: the layout keeps such a band on
 * every phone, clear of the keys whatever the scroll. Without room the
 * sides' names in them are cut short; still without room, the notices
 * fill the largest band and scroll within it.
 */
function useNoticePlace(layer: RefObject<HTMLDivElement | null>): void {
  // After every render: a notice may have come, gone or grown.
  useLayoutEffect(() => {
    const box = layer.current;
    if (box !== null) place(box);
  });
  useLayoutEffect(() => {
    const box = layer.current;
    if (box === null) return;
    const again = () => place(box);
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
 * Where the notices would not show whole with the sides' names as long as
 * they are, the layer takes this class: each name keeps to one line of a
 * few words (see the stylesheet), which still says whose presses they are.
 */
const SHORT_NAMES = "short-names";

/**
 * Narrows each name of `box` that shows cut with "…" to the letters it
 * shows and the "…": the room of the letters cut would read as a blank
 * before the "’s".
 */
function tightenNames(box: HTMLElement): void {
  const names = [...box.querySelectorAll<HTMLElement>(".notice-name, .notice-name .cut-word")];
  for (const name of names) name.style.maxWidth = "";
  for (const name of names) {
    if (getComputedStyle(name).display === "inline" || name.scrollWidth <= name.clientWidth) continue;
    name.style.maxWidth = `${tightWidth(name, name.textContent ?? "", name.clientWidth)}px`;
  }
}

/** Places the notices of `box` on screen, off the keys. */
function place(box: HTMLElement): void {
  box.style.top = "";
  box.style.bottom = "";
  box.style.maxHeight = "";
  box.classList.remove(SHORT_NAMES);
  if (box.childElementCount === 0) return;
  tightenNames(box);
  const { keys, avoided } = spansUnder(box);
  if (keys.length === 0 && avoided.length === 0) return;
  const height = document.documentElement.clientHeight;
  const screen: Screen = { height, margin: GAP, blocked: keys, avoided };
  const shown = box.getBoundingClientRect();
  const from = (shown.top + shown.bottom) / 2 < height / 2 ? "top" : "bottom";
  let chosen = noticeSpan(box.scrollHeight, screen, from);
  if (chosen !== null && !chosen.whole && box.querySelector(".notice-name") !== null) {
    box.classList.add(SHORT_NAMES);
    tightenNames(box);
    chosen = noticeSpan(box.scrollHeight, screen, from);
  }
  if (chosen === null) {
    box.style.maxHeight = "0px";
    return;
  }
  box.style.top = `${chosen.span.top}px`;
  box.style.bottom = "auto";
  box.style.maxHeight = `${chosen.span.bottom - chosen.span.top}px`;
}
