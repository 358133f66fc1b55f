// A button that goes away as its action succeeds (a delete whose target is
// gone, a question or form that closes, a game taken off the board) takes
// the keyboard focus with it, and the focus drops to the page. A screen
// hands it to the control the user goes on from instead.

import { useCallback, useEffect, useRef, useState, type RefObject } from "react";

/** True when nothing that takes keys holds the focus: the page itself, or a control since disabled. */
function focusDropped(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active.matches(":disabled");
}

/** Asks for the focus to go to what `find` answers; `weak` gives way to a hand-over already asked for. */
export type HandOver = (find: () => HTMLElement | null, weak?: boolean) => void;

/**
 * Returns `handOver(find)`: from the next render on, the focus goes to the
 * element `find` answers as soon as there is one that takes keys, while the
 * focus has dropped meanwhile; a focus the user put on something else stays
 * there.
 */
export function useFocusHandOver(): HandOver {
  const wanted = useRef<(() => HTMLElement | null) | null>(null);
  const [, setAsked] = useState(0);
  useEffect(() => {
    const find = wanted.current;
    if (find === null) return;
    if (!focusDropped()) {
      wanted.current = null;
      return;
    }
    const target = find();
    if (target === null || target.matches(":disabled")) return;
    wanted.current = null;
    target.focus();
  });
  return useCallback((find: () => HTMLElement | null, weak = false) => {
    if (weak && wanted.current !== null) return;
    wanted.current = find;
    // A render of its own, so the hand-over is tried even when nothing else changes.
    setAsked((count) => count + 1);
  }, []);
}

/**
 * Keeps the keyboard on a control inside `root` that its own action disables
 * while the action is answered (a lineup choice saving, an arrow moving a
 * game): the browser drops the focus to the page then, and it returns to the
 * control once the control takes keys again.
 */
export function useFocusKeptThroughBusy(root: RefObject<HTMLElement | null>, handOver: HandOver): void {
  useEffect(() => {
    const element = root.current;
    if (element === null) return;
    const lost = (event: FocusEvent) => {
      const control = event.target;
      if (event.relatedTarget !== null || !(control instanceof HTMLElement) || !control.matches(":disabled")) return;
      handOver(() => (control.isConnected ? control : null), true);
    };
    element.addEventListener("focusout", lost);
    return () => element.removeEventListener("focusout", lost);
  }, [root, handOver]);
}
