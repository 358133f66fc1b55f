// The Edit rules dialog's draft: where it starts, how Play by changes it,
// when it can be saved and the "Best of" hint.

import type { Command, FinishRule, Match, MatchRules } from "../../../records";

/** A draft of the rules; an emptied number field holds NaN. */
export type RulesDraft = MatchRules;

/**
 * The draft starts from the game's config. A single match is always double
 * out; a fixture game keeps its own rule (double when it has none).
 */
export function rulesDraft(game: Match, fixture: boolean): RulesDraft {
  const config = game.config;
  const finish: FinishRule = fixture && config.finish_rule === "straight" ? "straight" : "double";
  return {
    starting_score: config.starting_score,
    finish_rule: finish,
    legs_to_win: config.legs_to_win,
    sets_to_win: config.sets_to_win,
  };
}

export function startingScores(fixture: boolean): number[] {
  return fixture ? [301, 501, 701, 1001] : [301, 501];
}

/** Choosing Sets plays first to 2 sets; choosing Legs drops the sets. */
export function choosePlayBy(draft: RulesDraft, by: "legs" | "sets"): RulesDraft {
  return { ...draft, sets_to_win: by === "sets" ? 2 : null };
}

/** A match target: a whole number from 1 to 25. */
export function validTarget(value: number | null): boolean {
  return value !== null && Number.isInteger(value) && value >= 1 && value <= 25;
}

export function rulesValid(draft: RulesDraft): boolean {
  return validTarget(draft.legs_to_win) && (draft.sets_to_win === null || validTarget(draft.sets_to_win));
}

function bestOf(target: number, one: string, many: string): string {
  const n = 2 * target - 1;
  return `Best of ${n} ${n === 1 ? one : many}`;
}

/** "Best of 5 legs per set · Best of 3 sets"; while a target is not valid, what to choose. */
export function rulesHint(draft: RulesDraft): string {
  if (!rulesValid(draft)) return "Choose 1–25.";
  const legs = bestOf(draft.legs_to_win, "leg", "legs");
  if (draft.sets_to_win === null) return legs;
  return `${legs} per set · ${bestOf(draft.sets_to_win, "set", "sets")}`;
}

/** The change_rules command; a single match's rules always finish on a double. */
export function rulesCommand(draft: RulesDraft, fixture: boolean): Command {
  return {
    type: "change_rules",
    rules: {
      starting_score: draft.starting_score,
      finish_rule: fixture ? draft.finish_rule : "double",
      legs_to_win: draft.legs_to_win,
      sets_to_win: draft.sets_to_win,
    },
  };
}

/** A number field's value: NaN while empty. */
export function fieldNumber(text: string): number {
  return text.trim() === "" ? Number.NaN : Number(text);
}
