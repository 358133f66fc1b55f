// The keyboard focus after an action that puts a turn in front of the user:
// taking scoring control, starting a match or a fixture game, a checkout
// that wins the leg. The control that sent it is disabled, replaced or gone by then, which
// drops the focus to the page; the score entry takes it instead, once the
// action's answer is in. A plain store, as the sender and the entry panel may
// not be mounted at the same time (a started game's panel appears with it).

import { useSyncExternalStore } from "react";

let wanted = false;
const listeners = new Set<() => void>();

function set(value: boolean): void {
  if (wanted === value) return;
  wanted = value;
  for (const listener of [...listeners]) listener();
}

/** Asks the score entry to take the focus as soon as it can act. */
export function focusEntryNext(): void {
  set(true);
}

/** Says the focus was taken (or is no longer wanted). */
export function entryFocusTaken(): void {
  set(false);
}

/** Whether the score entry should take the focus. */
export function useEntryFocusWanted(): boolean {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => wanted,
  );
}

/**
 * The control that matters in the entry panel `root` now: for a device
 * without control the panel itself; after a won leg its main way on; in turn
 * total mode the score field on a desktop and the panel on a phone (where
 * the field would raise the on-screen keyboard over the keypad); dart by dart
 * the panel itself, never a dart key: a scorer who takes over a visit begun
 * elsewhere types on as at every turn, and a key typed must not press a dart
 * the scorer did not aim at.
 */
export function entryFocusTarget(
  root: HTMLElement,
  field: HTMLInputElement | null,
  { owns, finished, mode, desktop }: { owns: boolean; finished: boolean; mode: "total" | "zivar"; desktop: boolean },
): HTMLElement {
  if (!owns) return root;
  if (finished) return root.querySelector<HTMLElement>(".finish-actions .button.primary:enabled") ?? root;
  if (mode === "total") return desktop && field !== null && !field.disabled ? field : root;
  return root;
}
