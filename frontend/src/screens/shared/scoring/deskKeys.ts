// Where the desk's keys go while the scoring screen is shown. A desk scorer
// types every total and uses the mouse for the odd button; the button keeps
// the focus after a click, so without this the digits typed next would go
// nowhere and Enter would press that button again. One rule, for every key
// that reaches the screen: digits and Backspace go to the turn total field,
// and Enter records its total, unless the scorer moved to a control from the
// keyboard, where Enter presses it. The digits of one total belong together:
// typed while an action the scorer started is on its way (the next leg, an
// undo, taking control, a first-throw change, a dart or checkout that may end
// the visit or the leg), they are kept whole and go to the field of the turn
// that then shows, with their Enter; typed when the entry cannot take a total
// (a turn scored dart by dart, a leg that is over), they are named with the
// reason instead of being lost unseen, and still go to the field once it can
// take them, unless an Enter ended them. A total begun in another control
// (a dropdown, a form's field) that closed under the keys (turned off or
// taken away) is not finished in the total field: the rest of it is named,
// with the digits the page saw go to that control.

import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import type { Match } from "../../../records";
import { choiceMade, focusedByClick } from "../clickFocus";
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
  /** An action the scorer started is on its way and decides which turn shows next: the keys wait for it. */
  | "wait"
  /** No total can be entered now; why is the entry's to say. */
  | "none";

/** Keys typed that no field took yet. */
export interface KeptKeys {
  /** Totals an Enter ended, oldest first; "" is an Enter for the total already in the field. */
  totals: readonly string[];
  /** The digits typed since. */
  digits: string;
  /** Typed while an action was on its way: they go, Enter and all, to the turn that then shows. */
  waiting: boolean;
  /** Typed on from another control that closed under the keys: they are named, and go nowhere. */
  apart: boolean;
}

export const NO_KEYS: KeptKeys = { totals: [], digits: "", waiting: false, apart: false };

/** The keys of a total begun in another control that closed under them; `digits` went to it, as far as the page saw. */
export function keysApart(digits: string): KeptKeys {
  return { ...NO_KEYS, digits, apart: true };
}

/** What a key does; `drop` when the keys kept so far are done with. */
export type KeyAction =
  | { kind: "native"; drop?: true }
  | { kind: "type"; text: string; drop?: true }
  | { kind: "record"; drop?: true }
  /** The keys no field took, with this one. */
  | { kind: "keep"; keys: KeptKeys };

function nothingKept(keys: KeptKeys): boolean {
  return keys.totals.length === 0 && keys.digits === "";
}

/**
 * The rule for one key pressed outside the total field: `typed` is the
 * total in the field and `kept` the keys typed that no field took yet.
 */
export function deskKeyAction(
  key: string,
  focus: FocusKind,
  taker: TotalTaker,
  typed: string,
  kept: KeptKeys,
): KeyAction {
  const digit = /^[0-9]$/.test(key);
  if (!digit && key !== "Backspace" && key !== "Enter") return { kind: "native" };
  if (kept.apart) {
    // Typed on from a control that closed under them: named, up to their Enter.
    if (kept.totals.length === 0) {
      if (digit) return { kind: "keep", keys: { ...kept, digits: cleanTotal(kept.digits + key) } };
      if (key === "Backspace") return { kind: "keep", keys: { ...kept, digits: kept.digits.slice(0, -1) } };
      if (kept.digits === "") return { kind: "native", drop: true };
      return { kind: "keep", keys: { ...kept, totals: [kept.digits], digits: "" } };
    }
    // Their Enter ended them: the next total is a total of its own.
    if (!digit) return { kind: "native" };
    const action = deskKeyAction(key, focus, taker, typed, NO_KEYS);
    return action.kind === "keep" ? action : { ...action, drop: true };
  }
  // The field's keys are its own, except while the turn it is for may be
  // going: a checkout's question gives it the focus back as its answer saves.
  if (focus === "field" && taker !== "wait") return { kind: "native" };
  if (taker === "field" || taker === "ahead") {
    if (key === "Enter") return focus === "keyboard" ? { kind: "native" } : { kind: "record" };
    return { kind: "type", text: digit ? cleanTotal(typed + key) : typed.slice(0, -1) };
  }
  const waiting = taker === "wait";
  if (digit) {
    // Named digits an Enter ended are done with: the next digit starts a new total.
    const totals = waiting || kept.waiting || kept.digits !== "" ? kept.totals : [];
    return {
      kind: "keep",
      keys: { ...NO_KEYS, totals, digits: cleanTotal(kept.digits + key), waiting: waiting || kept.waiting },
    };
  }
  if (key === "Backspace") {
    return kept.digits === ""
      ? { kind: "native" }
      : { kind: "keep", keys: { ...kept, digits: kept.digits.slice(0, -1) } };
  }
  if (kept.digits !== "") {
    // An Enter typed after digits was meant for their total: it presses
    // nothing, not even the way on the page put the focus on.
    return {
      kind: "keep",
      keys: { ...NO_KEYS, totals: [...kept.totals, kept.digits], digits: "", waiting: waiting || kept.waiting },
    };
  }
  if (focus === "keyboard") return { kind: "native" };
  // Enter alone while an action is on its way records the field's total once the turn shows.
  if (waiting && kept.totals.length === 0 && typed !== "") {
    return { kind: "keep", keys: { ...NO_KEYS, totals: [""], waiting: true } };
  }
  return { kind: "keep", keys: kept };
}

/** What kept keys do once the entry can tell where they go: fill the field, and record it on their Enter. */
export type KeptStep = { kind: "type"; text: string } | { kind: "record" };

/**
 * Where the kept keys go when the entry takes `taker` and the field holds
 * `typed`: while an action is on its way they wait; once a total can be
 * typed they go to the field whole, with their Enters when they waited for
 * the turn (named digits an Enter ended were answered by their word and go
 * no further); while none can, they are named, all of them.
 */
export function keptKeysGo(kept: KeptKeys, taker: TotalTaker, typed: string): { kept: KeptKeys; steps: KeptStep[] } {
  if (taker === "wait" || kept.apart || nothingKept(kept)) return { kept, steps: [] };
  if (taker === "none") return { kept: kept.waiting ? { ...kept, waiting: false } : kept, steps: [] };
  const steps: KeptStep[] = [];
  let field = typed;
  if (kept.waiting) {
    for (const total of kept.totals) {
      field = cleanTotal(field + total);
      if (field === "") continue;
      steps.push({ kind: "type", text: field }, { kind: "record" });
      field = "";
    }
  }
  if (kept.digits !== "") steps.push({ kind: "type", text: cleanTotal(field + kept.digits) });
  return { kept: NO_KEYS, steps };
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
  /** This desk holds scoring control. */
  owns: boolean;
  /**
   * What this desk has on its way: nothing; a press of the line's (a dart,
   * a total, an undo); a press that may end the leg (a checkout); or an
   * action outside the line (the next leg, taking control, the first throw).
   */
  onWay: "nothing" | "press" | "ending" | "action";
}

/**
 * Whether a total can be typed now. A visit being scored dart by dart
 * takes none; once its last dart is tapped, the desk that types totals
 * types the next visit's while that dart saves. While an action of this
 * desk that decides the next turn is on its way, the keys wait for it.
 */
export function totalTaker(shown: EntryShown): TotalTaker {
  const { finished, mode, chosen, hasPending, slotsFull, tappedAhead, owns, onWay } = shown;
  if (onWay === "action" || onWay === "ending") return "wait";
  const taker: TotalTaker =
    !owns || finished
      ? "none"
      : mode === "total"
        ? "field"
        : chosen === "total" && hasPending && slotsFull && !tappedAhead
          ? "ahead"
          : "none";
  return taker === "none" && onWay === "press" ? "wait" : taker;
}

/** Why no total can be typed now, for a game at `game` whose entry shows `shown`. */
export function refusalReason(game: Match, shown: EntryShown): string {
  if (!shown.owns) return "Take scoring control first.";
  if (game.winner !== null) return "The match is over.";
  if (shown.finished) return `Press “${game.set_winner !== null ? "Start next set" : "Start next leg"}” first.`;
  if (shown.hasPending) return "Finish this turn dart by dart, or undo its zivar, to type a total.";
  return "Dart by dart is chosen: choose “Turn total” to type totals.";
}

/** The word for keys kept: waiting for the next turn, or named as not entered for `reason`. */
export function keptWord(kept: KeptKeys, reason: string): string {
  const all = [...kept.totals.filter((total) => total !== ""), ...(kept.digits === "" ? [] : [kept.digits])];
  if (kept.apart) return `Not entered: ${all.join(", ")}. A control you were typing in closed under it.`;
  if (!kept.waiting) return `Not entered: ${all.join(", ")}. ${reason}`;
  const ended = kept.totals.filter((total) => total !== "");
  const words = [];
  if (ended.length > 0) words.push(`Recorded once the next turn shows: ${ended.join(", ")}.`);
  if (kept.digits !== "") words.push(`Typed for the next turn: ${kept.digits}.`);
  return words.join(" ");
}

export interface DeskKeys {
  /** The rule applies: the desk scores on this screen, or an action of its own is on its way. */
  on: boolean;
  field: RefObject<HTMLInputElement | null>;
  taker: TotalTaker;
  /** The total typed so far, as the line holds it now: keys come faster than the page draws. */
  typed(): string;
  /** The keys kept so far, likewise. */
  kept(): KeptKeys;
  /** Sends the kept keys where they go now, before the next key is read. */
  settle(): void;
  type(text: string): void;
  record(): void;
  keep(keys: KeptKeys): void;
}

/**
 * A control that reads typed keys itself while the user works with it: a
 * field of a form or dialog, or a dropdown not yet chosen from with the
 * pointer.
 */
function editable(element: Element): boolean {
  if (choiceMade(element)) return false;
  return element.closest("input, textarea, select, [contenteditable]:not([contenteditable='false'])") !== null;
}

/** How the focus came to `active`, for a page whose total field is `field`. */
export function focusKind(active: Element | null, field: HTMLInputElement | null): FocusKind {
  if (active !== null && active === field) return "field";
  if (active === null || active === document.body || focusedByClick(active)) return "pointer";
  return "keyboard";
}

/**
 * Applies the rule to every key typed on the page while `keys.on`. A key
 * typed in another field or in an open dialog (the checkout question reads
 * its own) is left alone.
 */
export function useDeskKeys(keys: DeskKeys): void {
  const latest = useRef(keys);
  // Before any key can come: an answer's render must not leave a key read against the screen before it.
  useLayoutEffect(() => {
    latest.current = keys;
    keys.settle();
  });
  const on = keys.on;
  useEffect(() => {
    if (!on) return;
    // The control the scorer is typing in, with the digits typed last into
    // it, while they may be the start of a total: from a click on a
    // dropdown (whose open list takes its keys unseen) or a digit typed in
    // a control, until the scorer clicks elsewhere, chooses, or types
    // anything but a digit.
    let begun: { control: Element; digits: string } | null = null;
    const pointerDown = (event: PointerEvent) => {
      const dropdown = event.target instanceof Element ? event.target.closest("select") : null;
      begun = dropdown !== null && !dropdown.disabled ? { control: dropdown, digits: "" } : null;
    };
    const change = () => {
      begun = null;
    };
    const keyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return;
      if (document.querySelector("dialog[open]") !== null) {
        // The dialog's keys are its own, and end whatever was begun in it.
        begun = null;
        return;
      }
      const field = latest.current.field.current;
      const active = document.activeElement;
      const digit = /^[0-9]$/.test(event.key);
      if (active !== null && active !== field && editable(active)) {
        const before = begun?.control === active ? begun.digits : "";
        begun = digit ? { control: active, digits: before + event.key } : null;
        return;
      }
      latest.current.settle();
      const now = latest.current;
      let kept = now.kept();
      // The control lost the focus under the keys: turned off or taken
      // away, or the page moved on after digits went to it. The rest of
      // its total must not make a total of its own.
      const closed =
        begun !== null &&
        begun.control !== active &&
        (begun.digits !== "" || !begun.control.isConnected || begun.control.matches(":disabled"));
      if (begun !== null && closed && (digit || event.key === "Enter" || event.key === "Backspace")) {
        kept = keysApart(begun.digits);
      }
      begun = null;
      const action = deskKeyAction(event.key, focusKind(active, field), now.taker, now.typed(), kept);
      if (action.kind !== "keep" && action.drop === true) now.keep(NO_KEYS);
      if (action.kind === "native") return;
      event.preventDefault();
      event.stopPropagation();
      if (action.kind === "keep") {
        now.keep(action.keys);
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
    window.addEventListener("pointerdown", pointerDown, true);
    window.addEventListener("change", change, true);
    return () => {
      window.removeEventListener("keydown", keyDown, true);
      window.removeEventListener("pointerdown", pointerDown, true);
      window.removeEventListener("change", change, true);
    };
  }, [on]);
}
