// The desk's keyboard focus goes back to the turn total field when what held
// it inside the entry panel goes away: a notice's Send, Clear or Retry whose
// notice then goes or whose button is disabled while it works, a checkout
// question closing whose opener is gone, a dart key of a visit begun
// elsewhere once that visit ends. The scorer types on without a click. A
// focus the user moved out of the panel, by keyboard or pointer, stays there.

import { useEffect, useRef, type RefObject } from "react";

/** True when the focus has dropped to the page, or rests on nothing that takes keys. */
export function focusDropped(active: Element | null, panel: Element | null): boolean {
  if (active === null || active === document.body || active === panel) return true;
  return (active as HTMLButtonElement).disabled === true;
}

/**
 * While `wanted`, gives the focus to `field` after any render in which the
 * focus was last inside `panel` and has dropped from it.
 */
export function useFocusBackToTotal(
  panel: RefObject<HTMLElement | null>,
  field: RefObject<HTMLInputElement | null>,
  wanted: boolean,
): void {
  const inside = useRef(false);
  useEffect(() => {
    const root = panel.current;
    if (root === null) return;
    const focusIn = () => {
      inside.current = true;
    };
    const focusOut = (event: FocusEvent) => {
      const to = event.relatedTarget;
      if (to instanceof Node && !root.contains(to)) inside.current = false;
    };
    const pointerDown = (event: PointerEvent) => {
      if (!(event.target instanceof Node && root.contains(event.target))) inside.current = false;
    };
    root.addEventListener("focusin", focusIn);
    root.addEventListener("focusout", focusOut);
    document.addEventListener("pointerdown", pointerDown, true);
    return () => {
      root.removeEventListener("focusin", focusIn);
      root.removeEventListener("focusout", focusOut);
      document.removeEventListener("pointerdown", pointerDown, true);
    };
  }, [panel]);
  // After every render: whatever took the focus away changed what is drawn.
  useEffect(() => {
    const target = field.current;
    if (!wanted || !inside.current || target === null || target.disabled) return;
    if (focusDropped(document.activeElement, panel.current)) target.focus();
  });
}
