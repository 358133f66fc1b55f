import { useLayoutEffect, type RefObject } from "react";

let canvas: HTMLCanvasElement | null = null;

/** The drawn width of `text` in the font of `element`. */
function textWidth(element: HTMLElement, text: string): number {
  canvas ??= document.createElement("canvas");
  const context = canvas.getContext("2d");
  if (context === null) return 0;
  const style = getComputedStyle(element);
  context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  return context.measureText(text).width;
}

/**
 * A box the browser cuts with "…" keeps the room its cut letters left blank
 * after the "…", which reads as a space before the words that follow. This
 * narrows `ref`'s box to the letters it shows and the "…", each time the
 * row around it changes width. The row is the box's grandparent (its
 * parent sizes to what it holds).
 */
export function useTightCut(ref: RefObject<HTMLElement | null>, text: string): void {
  useLayoutEffect(() => {
    const box = ref.current;
    const row = box?.parentElement?.parentElement;
    if (box === null || row === null || row === undefined) return;
    const fit = () => {
      box.style.maxWidth = "";
      const room = box.clientWidth;
      if (box.scrollWidth <= room) return;
      box.style.maxWidth = `${tightWidth(box, text, room)}px`;
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(fit);
    observer.observe(row);
    return () => observer.disconnect();
  }, [ref, text]);
}

/**
 * The width, within `room`, of the most letters of `text` and a "…" drawn
 * in the font of `box`, to the pixel above.
 */
export function tightWidth(box: HTMLElement, text: string, room: number): number {
  const letters = Array.from(text);
  let shown = 0;
  for (let low = 0, high = letters.length - 1; low <= high;) {
    const middle = (low + high) >> 1;
    if (textWidth(box, letters.slice(0, middle).join("") + "…") <= room) {
      shown = middle;
      low = middle + 1;
    } else high = middle - 1;
  }
  return Math.ceil(textWidth(box, letters.slice(0, shown).join("") + "…"));
}
