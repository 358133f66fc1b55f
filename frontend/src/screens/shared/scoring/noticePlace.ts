// Where on the screen the score entry's notices may lie: a band of the
// screen's height that no key crosses, wherever the page is scrolled. The
// stylesheet gives the notices their side and width for each layout; this
// chooses their height on screen.

/** A part of the screen's height, from `top` to `bottom` (pixels from the screen's top). */
export interface Span {
  top: number;
  bottom: number;
}

/** The screen's height less `margin` at each end, and the spans of `blocked` that cross it. */
export interface Screen {
  height: number;
  margin: number;
  blocked: readonly Span[];
}

/** The parts of the screen's height (less its margins) that no blocked span crosses, top first. */
export function freeSpans({ height, margin, blocked }: Screen): Span[] {
  const free: Span[] = [];
  let at = margin;
  for (const span of [...blocked].sort((a, b) => a.top - b.top)) {
    if (span.top > at) free.push({ top: at, bottom: Math.min(span.top, height - margin) });
    at = Math.max(at, span.bottom);
    if (at >= height - margin) break;
  }
  if (at < height - margin) free.push({ top: at, bottom: height - margin });
  return free.filter((span) => span.bottom > span.top);
}

const size = (span: Span) => span.bottom - span.top;

/**
 * Where notices `need` pixels high lie: the first free span, from the side
 * the layout puts them (`from`), that holds them whole, at that end of it;
 * else the largest free span, which they fill (and scroll within); none
 * when every pixel is blocked. `whole` says whether they fit.
 */
export function noticeSpan(
  need: number,
  screen: Screen,
  from: "top" | "bottom",
): { span: Span; whole: boolean } | null {
  const free = freeSpans(screen);
  const ordered = from === "top" ? free : [...free].reverse();
  const fit = ordered.find((span) => size(span) >= need);
  if (fit !== undefined) {
    const span =
      from === "top" ? { top: fit.top, bottom: fit.top + need } : { top: fit.bottom - need, bottom: fit.bottom };
    return { span, whole: true };
  }
  const largest = ordered.reduce<Span | null>(
    (best, span) => (best === null || size(span) > size(best) ? span : best),
    null,
  );
  return largest === null ? null : { span: largest, whole: false };
}

/**
 * How far to scroll the page so that notices `need` pixels high fit above
 * or below the blocked spans (which move with the page): the shorter way
 * the page can go, up (negative) or down, given that it can scroll `up`
 * pixels up and `down` pixels down. Zero when they fit already or when
 * neither way gives them room, so that the page is never moved for nothing.
 */
export function scrollForRoom(need: number, screen: Screen, up: number, down: number): number {
  if (screen.blocked.length === 0 || noticeSpan(need, screen, "top")?.whole === true) return 0;
  const top = Math.min(...screen.blocked.map((span) => span.top));
  const bottom = Math.max(...screen.blocked.map((span) => span.bottom));
  // Scrolling up by d moves every blocked span d pixels down, and so on.
  const upBy = need - (top - screen.margin);
  const downBy = need - (screen.height - screen.margin - bottom);
  const ways = [...(upBy <= up ? [-Math.ceil(upBy)] : []), ...(downBy <= down ? [Math.ceil(downBy)] : [])];
  if (ways.length === 0) return 0;
  return ways.reduce((best, way) => (Math.abs(way) < Math.abs(best) ? way : best));
}
