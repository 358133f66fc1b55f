// What each side's scoreboard card shows.

import type { Match, Pair } from "../../../records";
import { averageText, effectiveGame, legDartCounts, threeDartAverages } from "../../../display/match";

export interface SideCard {
  side: 0 | 1;
  name: string;
  active: boolean;
  /** "2 sets", or null without sets. */
  sets: string | null;
  /** "1 leg", "3 legs". */
  legs: string;
  /** In a doubles game, the side's lineup joined by " & ". */
  lineup: string | null;
  /** The remaining score, or "–" once the result was corrected. */
  remaining: string;
  /** "6 zivar this leg". */
  zivar: string;
  /** "3-dart avg 45.00". */
  average: string;
  status:
    { kind: "winner"; text: "Match winner" | "Set winner" | "Leg winner" } | { kind: "throwing" } | { kind: "none" };
}

function counted(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}

/** The two cards, home first; lineups are given for a fixture game. */
export function sideCards(game: Match, lineups: Pair<string[]> | null = null): Pair<SideCard> {
  const shown = effectiveGame(game);
  const counts = legDartCounts(shown);
  const averages = threeDartAverages(shown);
  const inSets = shown.config.sets_to_win != null;
  const corrected = game.corrected_result !== null;
  const card = (side: 0 | 1): SideCard => {
    const active = shown.winner !== null ? shown.winner === side : shown.turn === side;
    const lineup = lineups?.[side] ?? [];
    let status: SideCard["status"] = { kind: "none" };
    if (shown.leg_winner === side) {
      const text = shown.winner === side ? "Match winner" : shown.set_winner === side ? "Set winner" : "Leg winner";
      status = { kind: "winner", text };
    } else if (shown.leg_winner === null && shown.turn === side) {
      status = { kind: "throwing" };
    }
    return {
      side,
      name: shown.config.players[side] ?? "",
      active,
      sets: inSets ? counted(shown.sets[side], "set", "sets") : null,
      legs: counted(shown.legs[side], "leg", "legs"),
      lineup: lineup.length > 1 ? lineup.join(" & ") : null,
      remaining: corrected ? "–" : `${shown.scores[side]}`,
      zivar: `${counted(counts[side], "dart", "zivar")} this leg`,
      average: `3-dart avg ${averageText(averages[side])}`,
      status,
    };
  };
  return [card(0), card(1)];
}
