// A button that goes away as its action succeeds (a delete whose target is
// gone, a question or form that closes, a game taken off the board) takes
// the keyboard focus with it, and the focus drops to the page. A screen
// hands it to the control the user goes on from instead.

import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { focusedByClick, giveFocusBack } from "./clickFocus";

/** True when nothing that takes keys holds the focus: the page itself, or a control since disabled. */
function focusDropped(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active.matches(":disabled");
}

/**
 * Asks for the focus to go to what `find` answers; `weak` gives way to a
 * hand-over already asked for. `byClick` tells whether the control the user
 * went on from was clicked (by default, the one with the focus now): the
 * focus then comes to the new one as if it too were clicked, so the desk's
 * keys still go to the total field and Enter does not press it.
 */
export type HandOver = (find: () => HTMLElement | null, weak?: boolean, byClick?: boolean) => void;

/**
 * Returns `handOver(find)`: from the next render on, the focus goes to the
 * element `find` answers as soon as there is one that takes keys, while the
 * focus has dropped meanwhile; a focus the user put on something else stays
 * there.
 */
export function useFocusHandOver(): HandOver {
  const wanted = useRef<{ find: () => HTMLElement | null; byClick: boolean } | null>(null);
  const [, setAsked] = useState(0);
  useEffect(() => {
    const asked = wanted.current;
    if (asked === null) return;
    if (!focusDropped()) {
      wanted.current = null;
      return;
    }
    const target = asked.find();
    if (target === null || target.matches(":disabled")) return;
    wanted.current = null;
    giveFocusBack(target, asked.byClick);
  });
  return useCallback((find: () => HTMLElement | null, weak = false, byClick?: boolean) => {
    if (weak && wanted.current !== null) return;
    wanted.current = { find, byClick: byClick ?? focusedByClick(document.activeElement) };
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
      handOver(() => (control.isConnected ? control : null), true, focusedByClick(control));
    };
    element.addEventListener("focusout", lost);
    return () => element.removeEventListener("focusout", lost);
  }, [root, handOver]);
}
