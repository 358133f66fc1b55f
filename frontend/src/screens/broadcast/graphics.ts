// What the broadcast graphics show, read from a snapshot: the graphic chosen
// for it and every text the scoreboard, the fixture graphics and the cards
// carry. Pure functions; the components only lay these out.

import type { Fixture, Match, OverlayMode, Side, Snapshot } from "../../records";
import {
  LABEL_JOIN,
  SCORE_JOIN,
  averageText,
  configSummary,
  currentThrower,
  effectiveGame,
  fixtureFinished,
  fixturePoints,
  legDartCounts,
  lineupSideText,
  positionLabel,
  threeDartAverages,
} from "../../display/match";

/** A graphic the overlay can show: every mode except `auto`. */
export type ShownGraphic = Exclude<OverlayMode, "auto">;

/** The modes in the order the graphics panel lists them, with their labels. */
export const OVERLAY_MODES: ReadonlyArray<readonly [OverlayMode, string]> = [
  ["auto", "Auto"],
  ["scoreboard", "Scoreboard"],
  ["starting_soon", "Starting soon"],
  ["between_games", "Between games"],
  ["results", "Results"],
  ["hidden", "Hide graphics"],
];

export function modeLabel(mode: OverlayMode): string {
  return OVERLAY_MODES.find(([value]) => value === mode)?.[1] ?? mode;
}

export const CONNECTION_LOST = "SCORE CONNECTION LOST";

export const MIN_SIZE_PERCENT = 50;
export const MAX_SIZE_PERCENT = 125;

/** The fixture and game the graphics are drawn from: the held frame while one is held. */
export function overlayFrame(snapshot: Snapshot): { fixture: Fixture | null; game: Match | null } {
  const held = snapshot.overlay_hold;
  if (held !== null) return { fixture: held.fixture, game: held.game };
  return { fixture: snapshot.fixture, game: snapshot.game };
}

/** Which graphic the overlay shows for a snapshot. */
export function resolveOverlayMode(snapshot: Snapshot): ShownGraphic {
  const mode = snapshot.overlay_settings.mode;
  if (mode !== "auto") return mode;
  const { fixture, game } = overlayFrame(snapshot);
  if (game !== null) {
    const won = effectiveGame(game).winner !== null;
    if (!won) return "scoreboard";
    if (fixture !== null && !fixtureFinished(fixture, game)) return "between_games";
    return "results";
  }
  if (fixture !== null && fixture.completed.length > 0) return "between_games";
  return "starting_soon";
}

function playedInSets(game: Match): boolean {
  return game.config.sets_to_win != null;
}

function playerName(game: Match, side: Side): string {
  return game.config.players[side === 1 ? 1 : 0] ?? "";
}

/** "2 – 1 sets" or "2 – 1 legs": the result of a game in its own unit. */
function resultText(game: Match): string {
  const [a, b] = playedInSets(game) ? game.sets : game.legs;
  return `${a}${SCORE_JOIN}${b} ${playedInSets(game) ? "sets" : "legs"}`;
}

// ---- the scoreboard ----

export interface ScoreboardRow {
  name: string;
  turn: boolean;
  active: boolean;
  /** "3 zivar this leg"; null without a game. */
  darts: string | null;
  /** "3-dart avg 60.00"; null without a game. */
  average: string | null;
  sets: number;
  legs: number;
  score: string;
}

export interface ScoreboardView {
  withSets: boolean;
  headerRight: string;
  rows: [ScoreboardRow, ScoreboardRow];
  footer: string;
}

/** Every text of the live scoreboard; `game` is taken as its result stands. */
export function scoreboardView(raw: Match | null, connected: boolean): ScoreboardView {
  if (raw === null) {
    const row = (name: string): ScoreboardRow => ({
      name,
      turn: false,
      active: false,
      darts: null,
      average: null,
      sets: 0,
      legs: 0,
      score: "501",
    });
    return {
      withSets: false,
      headerRight: "MATCH STARTING SOON",
      rows: [row("Player one"), row("Player two")],
      footer: connected ? "LEG 1" : CONNECTION_LOST,
    };
  }
  const game = effectiveGame(raw);
  const withSets = playedInSets(game);
  const target = withSets ? `${game.config.sets_to_win} SETS` : `${game.config.legs_to_win} LEGS`;
  const counts = legDartCounts(game);
  const averages = threeDartAverages(game);
  const active = game.winner ?? game.turn;
  const row = (side: 0 | 1): ScoreboardRow => ({
    name: playerName(game, side),
    turn: game.winner === null && game.turn === side,
    active: active === side,
    darts: `${counts[side]} ${counts[side] === 1 ? "dart" : "zivar"} this leg`,
    average: `3-dart avg ${averageText(averages[side])}`,
    sets: game.sets[side],
    legs: game.legs[side],
    score: game.corrected_result !== null ? "–" : String(game.scores[side]),
  });
  return {
    withSets,
    headerRight: `${game.config.starting_score}${LABEL_JOIN}FIRST TO ${target}`,
    rows: [row(0), row(1)],
    footer: scoreboardFooter(game, connected),
  };
}

function scoreboardFooter(game: Match, connected: boolean): string {
  if (!connected) return CONNECTION_LOST;
  if (game.winner !== null) return `${playerName(game, game.winner)} WINS`;
  if (game.leg_winner !== null) {
    const won = game.set_winner === null ? `LEG ${game.leg}` : `SET ${game.set}`;
    return `${playerName(game, game.leg_winner)} WINS ${won}`;
  }
  return positionLabel(game).toUpperCase();
}

// ---- the single-match card ----

export interface CardView {
  eyebrow: string;
  title: string;
  lines: string[];
}

/** The card shown without a fixture for starting soon, between games and results. */
export function matchCardView(mode: ShownGraphic, raw: Match | null): CardView {
  const game = raw === null ? null : effectiveGame(raw);
  const eyebrow = mode === "results" ? "MATCH RESULT" : mode === "between_games" ? "BETWEEN GAMES" : "STARTING SOON";
  if (mode === "results") {
    if (game === null || game.winner === null) return { eyebrow, title: "No completed match yet", lines: [] };
    const players = `${playerName(game, 0)} vs ${playerName(game, 1)}`;
    return {
      eyebrow,
      title: `${playerName(game, game.winner)} wins`,
      lines: [`${players}${LABEL_JOIN}${resultText(game)}`, configSummary(game.config)],
    };
  }
  if (game === null) return { eyebrow, title: "Waiting for a match", lines: [] };
  return {
    eyebrow,
    title: `${playerName(game, 0)} vs ${playerName(game, 1)}`,
    lines: [configSummary(game.config)],
  };
}

// ---- the fixture graphics ----

export interface FixtureResultLine {
  label: string;
  result: string;
}

export interface FixtureView {
  title: string;
  banner: [string, string, string];
  /** The caption under the live scoreboard. */
  caption: string;
  captionSides: string;
  /** The card's parts; unused by the live graphic. */
  heading: string;
  lastGame: string | null;
  subheading: string | null;
  results: FixtureResultLine[] | null;
  nextSides: [string, string] | null;
  allComplete: boolean;
}

function sideNames(fixture: Fixture, index: number, game: Match, side: 0 | 1): string {
  const names = fixture.lineups[index]?.players[side] ?? [];
  return names.length > 0 ? names.join(" & ") : playerName(game, side);
}

/** Every text of a fixture's graphic in the resolved mode. */
export function fixtureView(fixture: Fixture, raw: Match | null, mode: ShownGraphic): FixtureView {
  const game = raw === null ? null : effectiveGame(raw);
  const points = fixturePoints(fixture, raw);
  const finished = fixtureFinished(fixture, raw);
  const done = fixture.completed.map(effectiveGame);
  if (game !== null && game.winner !== null) done.push(game);
  const count = done.length;
  const last = done[count - 1] ?? null;
  const games = fixture.format.games;
  const next = count < games.length ? (fixture.lineups[count] ?? null) : null;

  const title =
    mode === "results"
      ? finished
        ? "FIXTURE COMPLETE"
        : "FIXTURE RESULTS"
      : mode === "scoreboard"
        ? `GAME ${fixture.completed.length + 1}`
        : mode === "between_games"
          ? "BETWEEN GAMES"
          : "STARTING SOON";

  let caption = "Waiting for the first game";
  if (game !== null) {
    let state: string;
    if (game.winner !== null) state = "Game complete";
    else if (game.leg_winner !== null) state = "Leg complete";
    else state = `${currentThrower(fixture, game) ?? playerName(game, game.turn)} throwing`;
    caption = `${title}${LABEL_JOIN}${state}`;
  }
  const playing = fixture.lineups[fixture.completed.length] ?? null;

  let lastGame: string | null = null;
  if (mode !== "starting_soon" && last !== null && last.winner !== null) {
    lastGame = `Game ${count}: ${playerName(last, last.winner)} wins${LABEL_JOIN}${resultText(last)}`;
  }

  let subheading: string | null = null;
  let results: FixtureResultLine[] | null = null;
  let nextSides: [string, string] | null = null;
  let allComplete = false;
  if (mode === "results") {
    if (!finished) subheading = "Results so far";
    else if (points[0] === points[1]) subheading = "Fixture drawn";
    else subheading = `${fixture.teams[points[0] > points[1] ? 0 : 1].name} wins`;
    results = done.map((played, index) => {
      const [a, b] = playedInSets(played) ? played.sets : played.legs;
      return {
        label: `${index + 1}. ${sideNames(fixture, index, played, 0)} vs ${sideNames(fixture, index, played, 1)}`,
        result: `${a}${SCORE_JOIN}${b}`,
      };
    });
  } else if (next !== null) {
    const current = game !== null && game.winner === null ? "Current game" : "Up next";
    const kind = games[count]?.kind ?? "";
    subheading = `${current}${LABEL_JOIN}Game ${count + 1}${LABEL_JOIN}${kind}`;
    nextSides = [lineupSideText(next, 0), lineupSideText(next, 1)];
  } else {
    allComplete = true;
  }

  return {
    title,
    banner: [fixture.teams[0].name, `${points[0]}${SCORE_JOIN}${points[1]}`, fixture.teams[1].name],
    caption,
    captionSides: `${lineupSideText(playing, 0)} vs ${lineupSideText(playing, 1)}`,
    heading: fixture.format.name,
    lastGame,
    subheading,
    results,
    nextSides,
    allComplete,
  };
}
