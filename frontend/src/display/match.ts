// How every screen reads a game: labels, leg results, dart counts, averages,
// fixture points and lineups, and what starting anew would replace. Pure
// functions over the server's records; the rules themselves stay on the server.

import type { Dart, Fixture, FinishRule, GameKind, Lineup, Match, Pair, Side, Snapshot } from "../records";

/** Joins two scores: "3 – 1". */
export const SCORE_JOIN = " – ";
/** Joins parts of a label: "Set 2 · Leg 1". */
export const LABEL_JOIN = " · ";

/** One won leg, derived from the recorded turns. */
export interface LegResult {
  set: number;
  leg: number;
  winner: Side;
  winning_zivar: number;
  loser_remaining: number;
}

/** The rules a summary is made of; both a match config and a fixture game have them. */
export interface RulesLike {
  starting_score: number;
  finish_rule?: FinishRule | null;
  sets_to_win: number | null;
  legs_to_win: number;
}

export function other(side: Side): 0 | 1 {
  return side === 0 ? 1 : 0;
}

export function dartLabel(dart: Dart): string {
  if (dart.segment === 0) return "MISS";
  if (dart.segment === 25) return dart.multiplier === 2 ? "BULL" : "25";
  const prefix = dart.multiplier === 3 ? "T" : dart.multiplier === 2 ? "D" : "S";
  return `${prefix}${dart.segment}`;
}

function counted(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}

/** "501 · Double out · First to 3 sets · First to 3 legs per set". */
export function configSummary(rules: RulesLike): string {
  const finish = rules.finish_rule === "straight" ? "Straight" : "Double";
  const legs = counted(rules.legs_to_win, "leg", "legs");
  const parts = [`${rules.starting_score}`, `${finish} out`];
  if (rules.sets_to_win == null) {
    parts.push(`First to ${legs}`);
  } else {
    parts.push(`First to ${counted(rules.sets_to_win, "set", "sets")}`, `First to ${legs} per set`);
  }
  return parts.join(LABEL_JOIN);
}

function playedInSets(game: Match): boolean {
  return game.config.sets_to_win != null;
}

/** "Leg 2", or "Set 1 · Leg 2" in a game played in sets. */
export function positionLabel(game: Match): string {
  const leg = `Leg ${game.leg}`;
  return playedInSets(game) ? `Set ${game.set}${LABEL_JOIN}${leg}` : leg;
}

/** Every won leg of the game, in playing order. */
export function legResults(game: Match): LegResult[] {
  const start = game.config.starting_score;
  const legs = new Map<string, { zivar: Pair<number>; remaining: Pair<number> }>();
  const results: LegResult[] = [];
  for (const visit of game.history) {
    const key = `${visit.set}/${visit.leg}`;
    let leg = legs.get(key);
    if (leg === undefined) {
      leg = { zivar: [0, 0], remaining: [start, start] };
      legs.set(key, leg);
    }
    const side = visit.player === 1 ? 1 : 0;
    leg.zivar[side] += visit.zivar_used;
    leg.remaining[side] = visit.remaining;
    if (visit.checkout && !visit.bust) {
      results.push({
        set: visit.set,
        leg: visit.leg,
        winner: side,
        winning_zivar: leg.zivar[side],
        loser_remaining: leg.remaining[other(side)],
      });
    }
  }
  return results;
}

/** "Set 1 · Leg 2 · Anna won in 15 zivar · Ben left 40". */
export function legResultLine(game: Match, result: LegResult): string {
  const winner = game.config.players[result.winner] ?? "";
  const loser = game.config.players[other(result.winner)] ?? "";
  const zivar = counted(result.winning_zivar, "dart", "zivar");
  const line = `Leg ${result.leg}${LABEL_JOIN}${winner} won in ${zivar}${LABEL_JOIN}${loser} left ${result.loser_remaining}`;
  return playedInSets(game) ? `Set ${result.set}${LABEL_JOIN}${line}` : line;
}

/** Per side, the zivar thrown in the current leg, the open turn included. */
export function legDartCounts(game: Match): Pair<number> {
  const counts: Pair<number> = [0, 0];
  for (const visit of game.history) {
    if (visit.set === game.set && visit.leg === game.leg) counts[visit.player === 1 ? 1 : 0] += visit.zivar_used;
  }
  counts[game.turn === 1 ? 1 : 0] += game.pending.length;
  return counts;
}

/**
 * Per side over the whole game, points per three zivar; null before the side
 * has thrown. A bust counts three zivar and no points, whatever was entered.
 */
export function threeDartAverages(game: Match): Pair<number | null> {
  const points: Pair<number> = [0, 0];
  const zivar: Pair<number> = [0, 0];
  for (const visit of game.history) {
    const side = visit.player === 1 ? 1 : 0;
    if (visit.bust) {
      zivar[side] += 3;
    } else {
      points[side] += visit.score;
      zivar[side] += visit.zivar_used;
    }
  }
  const turn = game.turn === 1 ? 1 : 0;
  for (const dart of game.pending) {
    points[turn] += dart.segment * dart.multiplier;
    zivar[turn] += 1;
  }
  return [0, 1].map((side) => (zivar[side]! > 0 ? (points[side]! * 3) / zivar[side]! : null)) as Pair<number | null>;
}

/** An average with two decimals, or "–" when there is none. */
export function averageText(average: number | null): string {
  return average === null ? "–" : average.toFixed(2);
}

/** The game as its result stands: a corrected result overrides the recorded one. */
export function effectiveGame(game: Match): Match {
  const corrected = game.corrected_result;
  if (corrected === null) return game;
  return {
    ...game,
    legs: corrected.legs,
    sets: corrected.sets,
    winner: corrected.winner,
    leg_winner: corrected.winner,
  };
}

function winnerOf(game: Match): Side | null {
  return game.corrected_result?.winner ?? game.winner;
}

/** Per team, the points of every game won so far, the current game included once decided. */
export function fixturePoints(fixture: Fixture, game: Match | null): Pair<number> {
  const points: Pair<number> = [0, 0];
  const award = (index: number, played: Match | null) => {
    const winner = played === null ? null : winnerOf(played);
    const format = fixture.format.games[index];
    if (winner === null || format === undefined) return;
    points[winner === 1 ? 1 : 0] += format.points;
  };
  fixture.completed.forEach((played, index) => award(index, played));
  award(fixture.completed.length, game);
  return points;
}

/** True once the game on the board is the sheet's last and has a winner. */
export function fixtureFinished(fixture: Fixture, game: Match | null): boolean {
  if (game === null) return false;
  return fixture.completed.length === fixture.format.games.length - 1 && winnerOf(game) !== null;
}

/** True while nothing has been thrown in the game. */
export function gamePristine(game: Match): boolean {
  const start = game.config.starting_score;
  return (
    game.history.length === 0 &&
    game.pending.length === 0 &&
    game.set === 1 &&
    game.leg === 1 &&
    game.leg_winner === null &&
    game.set_winner === null &&
    game.winner === null &&
    game.corrected_result === null &&
    game.legs.every((n) => n === 0) &&
    game.sets.every((n) => n === 0) &&
    game.scores.every((score) => score === start)
  );
}

/** In a fixture game, the player of the side at turn who throws next; null without a lineup. */
export function currentThrower(fixture: Fixture, game: Match): string | null {
  const side = game.turn === 1 ? 1 : 0;
  const lineup = fixture.lineups[fixture.completed.length];
  const players = lineup?.players[side] ?? [];
  if (players.length === 0) return null;
  const visits = game.history.filter(
    (visit) => visit.player === side && visit.set === game.set && visit.leg === game.leg,
  ).length;
  return players[visits % players.length] ?? null;
}

export function kindTitle(kind: GameKind): string {
  return kind === "doubles" ? "Doubles" : "Singles";
}

/** One side of a lineup: "Anna & Cleo", or "Lineup to be confirmed". */
export function lineupSideText(lineup: Lineup | null | undefined, side: Side): string {
  const names = lineup?.players[side === 1 ? 1 : 0] ?? [];
  return names.length > 0 ? names.join(" & ") : "Lineup to be confirmed";
}

/** What starting a new match replaces, when that replaced record is unfinished; null when nothing is lost. */
export function replacementKind(snapshot: Snapshot | null): "match" | "fixture" | null {
  if (snapshot === null) return null;
  if (snapshot.fixture !== null) return fixtureFinished(snapshot.fixture, snapshot.game) ? null : "fixture";
  if (snapshot.game === null) return null;
  return effectiveGame(snapshot.game).winner === null ? "match" : null;
}
