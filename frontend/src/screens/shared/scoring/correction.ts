// The Correct result form: its draft, its fields' limits and the command it
// sends. Whether the corrected score is a valid result is the server's call.

import type { Command, Match, Pair } from "../../../records";
import { effectiveGame } from "../../../display/match";

/** The form's fields as typed, per side. */
export interface CorrectionDraft {
  legs: Pair<string>;
  sets: Pair<string>;
}

export function correctionDraft(game: Match): CorrectionDraft {
  const shown = effectiveGame(game);
  return {
    legs: [`${shown.legs[0]}`, `${shown.legs[1]}`],
    sets: [`${shown.sets[0]}`, `${shown.sets[1]}`],
  };
}

export function correctionTitle(index: number | null): string {
  return index === null ? "Correct match result" : `Correct game ${index + 1} result`;
}

export interface CorrectionLimits {
  inSets: boolean;
  legsLabel: "Legs" | "Legs in final set";
  maxLegs: number;
  maxSets: number;
}

export function correctionLimits(game: Match): CorrectionLimits {
  const inSets = game.config.sets_to_win != null;
  return {
    inSets,
    legsLabel: inSets ? "Legs in final set" : "Legs",
    maxLegs: game.config.legs_to_win,
    maxSets: game.config.sets_to_win ?? 0,
  };
}

/** A field's whole number when it holds one from 0 to max, else null. */
export function wholeInRange(text: string, max: number): number | null {
  if (!/^\d+$/.test(text.trim())) return null;
  const value = Number(text.trim());
  return value <= max ? value : null;
}

/**
 * The correct_result command of the draft, or null while a field is empty
 * or out of range. Without sets both set counts are 0.
 */
export function correctionCommand(game: Match, index: number | null, draft: CorrectionDraft): Command | null {
  const limits = correctionLimits(game);
  const legs = draft.legs.map((text) => wholeInRange(text, limits.maxLegs));
  const sets = limits.inSets ? draft.sets.map((text) => wholeInRange(text, limits.maxSets)) : [0, 0];
  if ([...legs, ...sets].some((value) => value === null)) return null;
  return {
    type: "correct_result",
    index,
    legs: legs as Pair<number>,
    sets: sets as Pair<number>,
  };
}
