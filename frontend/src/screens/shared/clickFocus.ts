// How the keyboard focus came to an element: by a pointer press on it, or
// any other way (Tab, or the page moving it). Followed for the whole life of
// the page: a tab clicked on another screen keeps the focus when its screen
// comes back.

let pressed: EventTarget | null = null;
let clicked: Element | null = null;
let givenBack: Element | null = null;
let chosen: Element | null = null;

if (typeof window !== "undefined") {
  window.addEventListener(
    "pointerdown",
    (event) => {
      pressed = event.target;
      chosen = null;
    },
    true,
  );
  window.addEventListener(
    "change",
    (event) => {
      if (event.target instanceof HTMLSelectElement && event.target === clicked) chosen = event.target;
    },
    true,
  );
  window.addEventListener(
    "focusin",
    (event) => {
      const target = event.target;
      if (target instanceof Element && pressed instanceof Node && target.contains(pressed)) clicked = target;
      else if (target instanceof Element && target === givenBack) clicked = target;
      else if (target !== clicked) clicked = null;
      if (target !== chosen) chosen = null;
      pressed = null;
      givenBack = null;
    },
    true,
  );
  window.addEventListener(
    "keydown",
    (event) => {
      if (event.key === "Tab") clicked = chosen = null;
    },
    true,
  );
}

/** True when `element` has the focus because the user clicked it. */
export function focusedByClick(element: Element | null): boolean {
  return element !== null && element === clicked;
}

/**
 * Gives the focus back to `element` as it came to it before: one that was
 * clicked counts as clicked again (a dialog closing hands the focus back to
 * the button that opened it; the scorer's next keys are not meant for that
 * button). The page stays where the user left it: a focus handed back
 * never scrolls it, so no key moves under a phone scorer's thumb.
 */
export function giveFocusBack(element: HTMLElement, byClick: boolean): void {
  givenBack = byClick ? element : null;
  element.focus({ preventScroll: true });
  givenBack = null;
}

/**
 * True when `element` is a dropdown the user clicked and chose from: it has
 * done its work, and keys typed next are not meant for it.
 */
export function choiceMade(element: Element | null): boolean {
  return element !== null && element === chosen;
}
