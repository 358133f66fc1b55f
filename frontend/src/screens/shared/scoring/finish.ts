// What the finish panel says after a leg is won, and which way on it offers.

import type { Match } from "../../../records";
import { effectiveGame, LABEL_JOIN, legResultLine, legResults, SCORE_JOIN } from "../../../display/match";

export interface FinishView {
  /** "LEG 2 COMPLETE", "SET 1 COMPLETE" or "MATCH COMPLETE". */
  label: string;
  /** "Anna wins the leg." */
  line: string;
  /** Who won: "Anna". */
  winner: string;
  /** The line after the winner's name: "wins the leg." */
  outcome: string;
  /** "2 – 1 in sets · 3 – 0 in legs". */
  score: string;
  /** The last leg's result line, or null before any. */
  lastLeg: string | null;
  /** Every leg result, newest first; shown folded when there is more than one. */
  allLegs: string[];
  /** The leg results are the recorded ones, and the result was corrected since. */
  corrected: boolean;
}

/** The panel's texts for a game whose leg has a winner (corrections applied). */
export function finishView(game: Match): FinishView {
  const shown = effectiveGame(game);
  const side = shown.leg_winner === 1 ? 1 : 0;
  const name = shown.config.players[side] ?? "";
  const what = shown.winner !== null ? "match" : shown.set_winner !== null ? "set" : "leg";
  const label =
    what === "match" ? "MATCH COMPLETE" : what === "set" ? `SET ${shown.set} COMPLETE` : `LEG ${shown.leg} COMPLETE`;
  const legs = `${shown.legs.join(SCORE_JOIN)} in legs`;
  const score = shown.config.sets_to_win != null ? `${shown.sets.join(SCORE_JOIN)} in sets${LABEL_JOIN}${legs}` : legs;
  const lines = legResults(game).map((result) => legResultLine(game, result));
  return {
    label,
    line: `${name} wins the ${what}.`,
    winner: name,
    outcome: `wins the ${what}.`,
    score,
    lastLeg: lines.at(-1) ?? null,
    allLegs: [...lines].reverse(),
    corrected: game.corrected_result !== null,
  };
}

/** The ways on from the finish panel. */
export type FinishAction =
  | { kind: "next_leg"; label: "Start next leg" | "Start next set" }
  | { kind: "fixture_done" }
  | { kind: "single_done_desktop" }
  | { kind: "single_done_phone" };

export function finishAction(game: Match, fixtureGame: boolean, desktop: boolean): FinishAction {
  const shown = effectiveGame(game);
  if (shown.winner === null) {
    return { kind: "next_leg", label: shown.set_winner !== null ? "Start next set" : "Start next leg" };
  }
  if (fixtureGame) return { kind: "fixture_done" };
  return desktop ? { kind: "single_done_desktop" } : { kind: "single_done_phone" };
}
