// The rows of the turn history: who threw, where, how many zivar, what it
// scored and what was left.

import type { Fixture, Match, Visit } from "../../../records";
import { dartLabel, LABEL_JOIN, legResultLine, legResults } from "../../../display/match";

/** How many turns the panel shows unless it shows them all. */
export const RECENT_TURNS = 8;

export interface TurnRow {
  /** Position in the game's history, a stable key. */
  index: number;
  player: string;
  /** "Set 1 · Leg 2 · 6 zivar thrown · T20 · S5 · D10". */
  detail: string;
  /** "BUST", or the score. */
  score: string;
  bust: boolean;
  checkout: boolean;
  left: number;
}

export interface TurnHistoryView {
  heading: "Recent turns" | "Recorded turns";
  correctedNote: string | null;
  rows: TurnRow[];
  /** Leg result lines, newest first. */
  legs: string[];
}

function sameLeg(a: Visit, b: Visit): boolean {
  return a.set === b.set && a.leg === b.leg;
}

/**
 * The thrower's name: the side's name, or in a fixture the member of the
 * side's lineup whose turn it was (lineups throw in rotation within a leg).
 */
function playerName(game: Match, lineup: string[] | null, history: Visit[], index: number): string {
  const visit = history[index]!;
  const side = visit.player === 1 ? 1 : 0;
  if (lineup === null || lineup.length === 0) return game.config.players[side] ?? "";
  let earlier = 0;
  for (let i = 0; i < index; i += 1) {
    const other = history[i]!;
    if (other.player === visit.player && sameLeg(other, visit)) earlier += 1;
  }
  return lineup[earlier % lineup.length] ?? "";
}

export function turnHistoryView(
  game: Match,
  fixture: Fixture | null,
  fixtureIndex: number | null,
  all: boolean,
): TurnHistoryView {
  const inSets = game.config.sets_to_win != null;
  const lineups = fixture !== null && fixtureIndex !== null ? (fixture.lineups[fixtureIndex] ?? null) : null;
  const thrown = new Map<string, number>();
  const rows = game.history.map((visit, index): TurnRow => {
    const key = `${visit.player}/${visit.set}/${visit.leg}`;
    const count = (thrown.get(key) ?? 0) + visit.zivar_used;
    thrown.set(key, count);
    const parts = [`Leg ${visit.leg}`, `${count} ${count === 1 ? "dart" : "zivar"} thrown`];
    if (inSets) parts.unshift(`Set ${visit.set}`);
    if (visit.zivar.length > 0) parts.push(visit.zivar.map(dartLabel).join(LABEL_JOIN));
    const lineup = lineups?.players[visit.player === 1 ? 1 : 0] ?? null;
    return {
      index,
      player: playerName(game, lineup, game.history, index),
      detail: parts.join(LABEL_JOIN),
      score: visit.bust ? "BUST" : `${visit.score}`,
      bust: visit.bust,
      checkout: visit.checkout && !visit.bust,
      left: visit.remaining,
    };
  });
  const shown = all ? rows : rows.slice(-RECENT_TURNS);
  return {
    heading: all ? "Recorded turns" : "Recent turns",
    correctedNote: game.corrected_result !== null ? "Result corrected. These are the original recorded turns." : null,
    rows: shown.reverse(),
    legs: legResults(game)
      .map((result) => legResultLine(game, result))
      .reverse(),
  };
}
