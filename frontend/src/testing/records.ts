// Builders of server records for tests: a plausible value with the fields a
// test cares about laid over it.

import type {
  Fixture,
  FixtureFormat,
  GameFormat,
  Match,
  MatchConfig,
  Snapshot,
  Team,
  UpdateStatus,
  Visit,
} from "../records";
import type { ObsSetup } from "../screens/broadcast/obsRecords";

export function config(over: Partial<MatchConfig> = {}): MatchConfig {
  return {
    players: ["Anna", "Ben"],
    starting_score: 501,
    finish_rule: "double",
    sets_to_win: null,
    legs_to_win: 3,
    starting_player: 0,
    ...over,
  };
}

export function game(over: Partial<Match> = {}, configOver: Partial<MatchConfig> = {}): Match {
  const c = config(configOver);
  return {
    config: c,
    scores: [c.starting_score, c.starting_score],
    legs: [0, 0],
    sets: [0, 0],
    set: 1,
    set_winner: null,
    turn: c.starting_player,
    leg: 1,
    leg_starter: c.starting_player,
    leg_winner: null,
    winner: null,
    pending: [],
    history: [],
    corrected_result: null,
    ...over,
  };
}

export function visit(over: Partial<Visit> = {}): Visit {
  return {
    set: 1,
    leg: 1,
    player: 0,
    score: 60,
    zivar_used: 3,
    zivar: [],
    remaining: 441,
    bust: false,
    checkout: false,
    ...over,
  };
}

export function gameFormat(over: Partial<GameFormat> = {}): GameFormat {
  return {
    kind: "singles",
    starting_score: 501,
    finish_rule: "double",
    legs_to_win: 2,
    sets_to_win: null,
    points: 1,
    ...over,
  };
}

export function format(games: GameFormat[]): FixtureFormat {
  return { id: "format-1", name: "League night", games, singles_limit: 0, doubles_limit: 0 };
}

export function team(name: string, players: string[]): Team {
  return { id: `team-${name}`, name, players };
}

export function fixture(games: GameFormat[], over: Partial<Fixture> = {}): Fixture {
  return {
    format: format(games),
    teams: [team("Harbour", ["Anna", "Cleo"]), team("Mill", ["Ben", "Dev"])],
    date: "2026-12-13",
    lineups: games.map(() => ({ players: [[], []], starting_side: 0 })),
    completed: [],
    ...over,
  };
}

export function snapshot(over: Partial<Snapshot> = {}): Snapshot {
  return {
    revision: 0,
    record_id: null,
    game: null,
    controller: null,
    can_undo: false,
    fixture: null,
    formats: [],
    teams: [],
    overlay_hold: null,
    overlay_settings: { mode: "auto", size_percent: 100 },
    game_id: null,
    ...over,
  };
}

export function obsSetup(over: Partial<ObsSetup> = {}): ObsSetup {
  return {
    microphones: [],
    selected_microphone: "default",
    microphone_input: null,
    recording_directory: "/rec",
    cameras: [],
    selected_camera: "",
    camera_resolutions: [],
    camera_resolution: "",
    camera_framing: "fit",
    destination: { provider: "custom", server: "rtmps://live.example.com/app", configured: true },
    ...over,
  };
}

/** An updater with nothing to do on the beta channel. */
export function updateStatus(over: Partial<UpdateStatus> = {}): UpdateStatus {
  return {
    enabled: true,
    current_version: "0.1.7",
    channel: "beta",
    phase: "idle",
    version: null,
    notes: null,
    downloaded: 0,
    total: null,
    error: null,
    ...over,
  };
}
