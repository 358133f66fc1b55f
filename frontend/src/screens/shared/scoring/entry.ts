// The score entry's own rules: what the typed total may hold, what a press
// of the keypad or the dart pad turns into, and which command a submitted
// turn becomes. Whether a score is possible stays the server's decision.

import type { Dart, Match, ScoreAction } from "../../../records";
import { readDeviceValue, writeDeviceValue } from "../../../session/storage";

export type EntryMode = "total" | "zivar";

export const ENTRY_MODE_KEY = "zivar-entry-mode";

/** The stored mode; anything but "zivar" means the turn total. */
export function parseEntryMode(stored: string | null): EntryMode {
  return stored === "zivar" ? "zivar" : "total";
}

export function readEntryMode(): EntryMode {
  return parseEntryMode(readDeviceValue(ENTRY_MODE_KEY));
}

export function storeEntryMode(mode: EntryMode): void {
  writeDeviceValue(ENTRY_MODE_KEY, mode);
}

/** The highest turn total has three digits (180). */
export const MAX_TOTAL_DIGITS = 3;

export const QUICK_TOTALS = [26, 41, 60, 85, 100, 140, 180] as const;

/** What the field keeps of a change: digits only, the first three of them. */
export function cleanTotal(text: string): string {
  return text.replace(/[^0-9]/g, "").slice(0, MAX_TOTAL_DIGITS);
}

export type KeypadKey = "0" | "1" | "2" | "3" | "4" | "5" | "6" | "7" | "8" | "9" | "clear" | "delete";

/** The keypad rows as they are laid out: 7 8 9, 4 5 6, 1 2 3, C 0 delete. */
export const KEYPAD_ROWS: KeypadKey[][] = [
  ["7", "8", "9"],
  ["4", "5", "6"],
  ["1", "2", "3"],
  ["clear", "0", "delete"],
];

/** The typed total after a keypad press; a lone "0" is replaced by the next digit. */
export function pressKey(typed: string, key: KeypadKey): string {
  if (key === "clear") return "";
  if (key === "delete") return typed.slice(0, -1);
  const base = typed === "0" ? "" : typed;
  return cleanTotal(base + key);
}

/** The remaining score after the typed total, or the remaining score while that would go below zero. */
export function leavesAfter(remaining: number, typed: string): number {
  if (typed === "") return remaining;
  const left = remaining - Number(typed);
  return left < 0 ? remaining : left;
}

/** True when the typed total would finish the leg, so it needs the checkout question. */
export function isCheckoutTotal(typed: string, remaining: number): boolean {
  return typed !== "" && Number(typed) === remaining;
}

/**
 * The submit button's words. A total typed for a later turn (while earlier
 * ones save, or behind presses that were held) is judged when that turn
 * comes, not against what is left now.
 */
export function submitLabel(typed: string, remaining: number, saving: boolean, forNow = true): string {
  if (saving && typed === "") return "Saving…";
  return forNow && !saving && isCheckoutTotal(typed, remaining) ? "Confirm checkout" : "Record turn";
}

/** A turn total that does not finish the leg: three zivar, no checkout. Whether it is possible is the server's to say. */
export function plainVisit(typed: string): ScoreAction {
  return { type: "visit", score: Number(typed), zivar_used: 3, checkout: false, bust: false };
}

/** The checkout of the typed total with the number of zivar chosen in the dialog. */
export function checkoutVisit(typed: string, zivarUsed: number): ScoreAction {
  return { type: "visit", score: Number(typed), zivar_used: zivarUsed, checkout: true, bust: false };
}

/** A bust scores nothing whatever was typed, and counts a full turn. */
export const BUST_VISIT: ScoreAction = { type: "visit", score: 0, zivar_used: 3, checkout: false, bust: true };

export const NEXT_LEG: ScoreAction = { type: "next_leg" };

/** The answers the checkout question offers. */
export const CHECKOUT_CHOICES: ReadonlyArray<{ zivar: number; label: string }> = [1, 2, 3].map((zivar) => ({
  zivar,
  label: zivar === 1 ? "1 dart" : `${zivar} zivar`,
}));

export type Multiplier = 1 | 2 | 3;

export const MULTIPLIERS: ReadonlyArray<{ value: Multiplier; word: string }> = [
  { value: 1, word: "Single" },
  { value: 2, word: "Double" },
  { value: 3, word: "Treble" },
];

export function multiplierWord(multiplier: Multiplier): string {
  return MULTIPLIERS.find((m) => m.value === multiplier)?.word ?? "Single";
}

/** The numbers of the dart pad, 20 down to 1. */
export const PAD_NUMBERS: readonly number[] = Array.from({ length: 20 }, (_, i) => 20 - i);

export function numberDart(segment: number, multiplier: Multiplier): Dart {
  return { segment, multiplier };
}

/** The pad's fixed keys: a miss is segment 0, the bulls are segment 25. */
export const SPECIAL_DARTS: ReadonlyArray<{ label: string; dart: Dart }> = [
  { label: "Miss", dart: { segment: 0, multiplier: 1 } },
  { label: "Outer bull", dart: { segment: 25, multiplier: 1 } },
  { label: "Bull", dart: { segment: 25, multiplier: 2 } },
];

/** The mode the panel shows: the turn's pending zivar can only be finished dart by dart. */
export function shownMode(chosen: EntryMode, game: Match): EntryMode {
  return game.pending.length > 0 ? "zivar" : chosen;
}

/**
 * The entry panel's heading in two parts: the thrower's name ("" once the
 * leg is won), which a narrow panel may cut, and the words after it, which
 * it never cuts.
 */
export function entryHeading(game: Match, thrower: string | null): { name: string; after: string } {
  if (game.leg_winner !== null) return { name: "", after: "Result" };
  const name = thrower ?? game.config.players[game.turn === 1 ? 1 : 0] ?? "";
  return { name, after: "’s turn" };
}
