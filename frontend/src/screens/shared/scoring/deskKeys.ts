// Where the desk's keys go while the scoring screen is shown. A desk scorer
// types every total and uses the mouse for the odd button; the button keeps
// the focus after a click, so without this the digits typed next would go
// nowhere and Enter would press that button again. One rule, for every key
// that reaches the screen: digits and Backspace go to the turn total field,
// and Enter records its total, unless the scorer moved to a control from the
// keyboard, where Enter presses it. When the entry cannot take a total (a
// turn scored dart by dart, a leg that is over), the digits are named with
// the reason instead of being lost unseen.

import { useEffect, useRef, type RefObject } from "react";
import type { Match } from "../../../records";
import { cleanTotal, type EntryMode } from "./entry";

/** Where the keyboard focus is, as far as the keys are concerned. */
export type FocusKind =
  /** The turn total field itself: its keys are its own. */
  | "field"
  /** A control the scorer moved to from the keyboard, or the page put the focus on as the way on. */
  | "keyboard"
  /** A control the scorer clicked last, or nothing at all. */
  | "pointer";

/** What the entry can do with a total typed now. */
export type TotalTaker =
  /** The field takes it. */
  | "field"
  /** The turn on screen is being completed (its last dart is saving): the total is typed for the turn after it. */
  | "ahead"
  /** No total can be entered now; why is the entry's to say. */
  | "none";

/** What a key does. */
export type KeyAction =
  | { kind: "native" }
  | { kind: "type"; text: string }
  | { kind: "record" }
  /**
   * The digits typed that no total took, with this key's change; `ended`
   * when the key was the Enter that ends them, after which the next digit
   * starts afresh.
   */
  | { kind: "refuse"; digits: string; ended: boolean };

/**
 * The rule for one key pressed outside the total field: `typed` is the
 * total typed so far and `refused` the digits typed since the entry last
 * could take a total and that nothing took.
 */
export function deskKeyAction(
  key: string,
  focus: FocusKind,
  taker: TotalTaker,
  typed: string,
  refused: string,
): KeyAction {
  const digit = /^[0-9]$/.test(key);
  if ((!digit && key !== "Backspace" && key !== "Enter") || focus === "field") return { kind: "native" };
  if (taker !== "none") {
    if (key === "Enter") return focus === "keyboard" ? { kind: "native" } : { kind: "record" };
    return { kind: "type", text: digit ? cleanTotal(typed + key) : typed.slice(0, -1) };
  }
  if (digit) return { kind: "refuse", digits: cleanTotal(refused + key), ended: false };
  if (key === "Backspace") {
    return refused === "" ? { kind: "native" } : { kind: "refuse", digits: refused.slice(0, -1), ended: false };
  }
  // An Enter typed after digits that nothing took was meant for their
  // total: it presses nothing, not even the way on the page put the focus on.
  if (refused !== "") return { kind: "refuse", digits: refused, ended: true };
  return focus === "keyboard" ? { kind: "native" } : { kind: "refuse", digits: "", ended: true };
}

/** What the entry shows: the mode on screen and the one this desk chose, and the visit's slots. */
export interface EntryShown {
  finished: boolean;
  mode: EntryMode;
  chosen: EntryMode;
  hasPending: boolean;
  /** Every slot of the visit on screen holds a dart, recorded or on its way. */
  slotsFull: boolean;
  /** Darts were tapped for the visit after it. */
  tappedAhead: boolean;
}

/**
 * Whether a total can be typed now. A visit being scored dart by dart
 * takes none; once its last dart is tapped, the desk that types totals
 * types the next visit's while that dart saves.
 */
export function totalTaker({ finished, mode, chosen, hasPending, slotsFull, tappedAhead }: EntryShown): TotalTaker {
  if (finished) return "none";
  if (mode === "total") return "field";
  return chosen === "total" && hasPending && slotsFull && !tappedAhead ? "ahead" : "none";
}

/** Why no total can be typed now, for a game at `game` whose entry shows `shown`. */
export function refusalReason(game: Match, shown: EntryShown): string {
  if (game.winner !== null) return "The match is over.";
  if (shown.finished) return `Press “${game.set_winner !== null ? "Start next set" : "Start next leg"}” first.`;
  if (shown.hasPending) return "Finish this turn dart by dart, or undo its zivar, to type a total.";
  return "Dart by dart is chosen: choose “Turn total” to type totals.";
}

/** The word for digits typed that no total took. */
export function refusalWord(digits: string, reason: string): string {
  return `Not entered: ${digits}. ${reason}`;
}

export interface DeskKeys {
  /** The rule applies: the desk scores on this screen. */
  on: boolean;
  field: RefObject<HTMLInputElement | null>;
  taker: TotalTaker;
  /** The total typed so far, as the line holds it now: keys come faster than the page draws. */
  typed(): string;
  /** The digits refused so far that no Enter ended yet, likewise. */
  refused(): string;
  type(text: string): void;
  record(): void;
  refuse(digits: string, ended: boolean): void;
}

/** A control that reads typed keys itself: a field of a form or dialog. */
function editable(element: Element): boolean {
  return element.closest("input, textarea, select, [contenteditable]:not([contenteditable='false'])") !== null;
}

// The element the last pointer press gave the focus to, followed for the
// whole life of the page: a tab clicked on another screen keeps the focus
// when the scoring screen comes back. Tab, or a focus given to another
// element any other way (the page's way on), clears it; the page giving the
// clicked key its focus back after a failure does not.
let pressed: EventTarget | null = null;
let clicked: Element | null = null;
if (typeof window !== "undefined") {
  window.addEventListener(
    "pointerdown",
    (event) => {
      pressed = event.target;
    },
    true,
  );
  window.addEventListener(
    "focusin",
    (event) => {
      const target = event.target;
      if (target instanceof Element && pressed instanceof Node && target.contains(pressed)) clicked = target;
      else if (target !== clicked) clicked = null;
      pressed = null;
    },
    true,
  );
  window.addEventListener(
    "keydown",
    (event) => {
      if (event.key === "Tab") clicked = null;
    },
    true,
  );
}

/** How the focus came to `active`, for a page whose total field is `field`. */
export function focusKind(active: Element | null, field: HTMLInputElement | null): FocusKind {
  if (active !== null && active === field) return "field";
  if (active === null || active === document.body || active === clicked) return "pointer";
  return "keyboard";
}

/**
 * Applies the rule to every key typed on the page while `keys.on`. A key
 * typed in another field or in an open dialog (the checkout question reads
 * its own) is left alone.
 */
export function useDeskKeys(keys: DeskKeys): void {
  const latest = useRef(keys);
  useEffect(() => {
    latest.current = keys;
  });
  const on = keys.on;
  useEffect(() => {
    if (!on) return;
    const keyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return;
      if (document.querySelector("dialog[open]") !== null) return;
      const now = latest.current;
      const field = now.field.current;
      const active = document.activeElement;
      if (active !== null && active !== field && editable(active)) return;
      const action = deskKeyAction(event.key, focusKind(active, field), now.taker, now.typed(), now.refused());
      if (action.kind === "native") return;
      event.preventDefault();
      event.stopPropagation();
      if (action.kind === "refuse") {
        now.refuse(action.digits, action.ended);
        return;
      }
      // From here on the keys go to the field itself, where the scorer sees them.
      const toField = field !== null && !field.disabled ? field : null;
      toField?.focus({ preventScroll: true });
      if (action.kind === "record") {
        now.record();
      } else {
        now.type(action.text);
        // The next key may come before the page is drawn again: it types on
        // after this one, not into the field as it was drawn.
        if (toField !== null) {
          toField.value = action.text;
          toField.setSelectionRange(action.text.length, action.text.length);
        }
      }
    };
    window.addEventListener("keydown", keyDown, true);
    return () => window.removeEventListener("keydown", keyDown, true);
  }, [on]);
}
