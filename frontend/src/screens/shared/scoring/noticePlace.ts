// Where on the screen the score entry's notices may lie: a band of the
// screen's height that no key crosses, wherever the page is scrolled. The
// stylesheet gives the notices their side and width for each layout; this
// chooses their height on screen. The page is never moved for them.

/** A part of the screen's height, from `top` to `bottom` (pixels from the screen's top). */
export interface Span {
  top: number;
  bottom: number;
}

/**
 * The screen's height less `margin` at each end, and the spans of `blocked`
 * that cross it: the keys, which the notices never cover, and `avoided`
 * (other controls, the names on the side cards), which they cover only
 * where no band clear of them holds them whole.
 */
export interface Screen {
  height: number;
  margin: number;
  blocked: readonly Span[];
  avoided?: readonly Span[];
}

/** The parts of the screen's height (less its margins) that no blocked span crosses, top first. */
export function freeSpans({ height, margin, blocked }: Pick<Screen, "height" | "margin" | "blocked">): Span[] {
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

const overlap = (a: Span, b: Span) => Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));

/**
 * Notices `need` pixels high within `band`, over as little of `avoided` as
 * may be: at one of the band's ends or against the edge of an avoided span,
 * the layout's side (`from`) first among equals.
 */
function leastCovering(need: number, band: Span, avoided: readonly Span[], from: "top" | "bottom"): Span {
  const tops = [band.top, band.bottom - need, ...avoided.flatMap((span) => [span.bottom, span.top - need])]
    .filter((top) => top >= band.top && top + need <= band.bottom)
    .sort((a, b) => (from === "top" ? a - b : b - a));
  const covered = (top: number) => avoided.reduce((sum, span) => sum + overlap(span, { top, bottom: top + need }), 0);
  const best = tops.reduce((best, top) => (covered(top) < covered(best) ? top : best));
  return { top: best, bottom: best + need };
}

/**
 * Where notices `need` pixels high lie: the first band, from the side the
 * layout puts them (`from`), that holds them whole clear of what is blocked
 * and avoided, at that end of it; else the first clear of the keys alone,
 * over as little of what is avoided as may be; else the largest band clear
 * of the keys, which they fill (and scroll within); none when keys cover
 * every pixel. `whole` says whether they fit.
 */
export function noticeSpan(
  need: number,
  screen: Screen,
  from: "top" | "bottom",
): { span: Span; whole: boolean } | null {
  const avoided = screen.avoided ?? [];
  const inOrder = (free: Span[]) => (from === "top" ? free : [...free].reverse());
  const atEnd = (band: Span): Span =>
    from === "top" ? { top: band.top, bottom: band.top + need } : { top: band.bottom - need, bottom: band.bottom };
  const clear = inOrder(freeSpans({ ...screen, blocked: [...screen.blocked, ...avoided] })).find(
    (span) => size(span) >= need,
  );
  if (clear !== undefined) return { span: atEnd(clear), whole: true };
  const open = inOrder(freeSpans(screen));
  const band = open.find((span) => size(span) >= need);
  if (band !== undefined) return { span: leastCovering(need, band, avoided, from), whole: true };
  const largest = open.reduce<Span | null>(
    (best, span) => (best === null || size(span) > size(best) ? span : best),
    null,
  );
  return largest === null ? null : { span: largest, whole: false };
}
