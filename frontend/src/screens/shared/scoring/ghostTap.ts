import { useCallback, useLayoutEffect, useRef, type MouseEvent } from "react";

/**
 * A panel whose controls replace themselves under the finger (Start next
 * leg becomes the keypad, Confirm checkout opens its question) must not let
 * the second touch of the same double tap press whatever took the place of
 * the first. The browser numbers the clicks of one sequence in `detail`; a
 * second or later click is dropped when the panel's view changed since the
 * click before it. Returns the panel's click-capture handler.
 */
export function useGhostTapGuard(view: string): (event: MouseEvent) => void {
  const replacedAt = useRef(Number.NEGATIVE_INFINITY);
  const lastClickAt = useRef(Number.NEGATIVE_INFINITY);
  useLayoutEffect(() => {
    replacedAt.current = performance.now();
  }, [view]);
  return useCallback((event: MouseEvent) => {
    const ghost = event.detail > 1 && replacedAt.current > lastClickAt.current;
    lastClickAt.current = performance.now();
    if (ghost) {
      event.preventDefault();
      event.stopPropagation();
    }
  }, []);
}
