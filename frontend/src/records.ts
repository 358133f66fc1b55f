// The records the scoring server sends and accepts, as their JSON forms.
// Keys are snake_case exactly as they travel; absent optional values are null.

/** 0 is the home side (first player), 1 the away side. */
export type Side = number;

/** A value per side, indexed by side. */
export type Pair<T> = [T, T];

export type FinishRule = "double" | "straight";

export interface Dart {
  segment: number;
  multiplier: number;
}

export interface MatchConfig {
  players: Pair<string>;
  starting_score: number;
  finish_rule?: FinishRule | null;
  sets_to_win: number | null;
  legs_to_win: number;
  starting_player: Side;
}

export interface MatchRules {
  starting_score: number;
  finish_rule: FinishRule;
  sets_to_win: number | null;
  legs_to_win: number;
}

export interface Visit {
  set: number;
  leg: number;
  player: Side;
  score: number;
  zivar_used: number;
  zivar: Dart[];
  remaining: number;
  bust: boolean;
  checkout: boolean;
}

export interface MatchResult {
  legs: Pair<number>;
  sets: Pair<number>;
  winner: Side;
}

export interface Match {
  config: MatchConfig;
  scores: Pair<number>;
  legs: Pair<number>;
  sets: Pair<number>;
  set: number;
  set_winner: Side | null;
  turn: Side;
  leg: number;
  leg_starter: Side;
  leg_winner: Side | null;
  winner: Side | null;
  pending: Dart[];
  history: Visit[];
  corrected_result: MatchResult | null;
}

export type ScoreAction =
  | { type: "visit"; score: number; zivar_used: number; checkout: boolean; bust: boolean }
  | { type: "dart"; dart: Dart }
  | { type: "next_leg" };

export type GameKind = "singles" | "doubles";

export interface GameFormat {
  kind: GameKind;
  starting_score: number;
  finish_rule?: FinishRule | null;
  legs_to_win: number;
  sets_to_win: number | null;
  points: number;
}

export interface FixtureFormat {
  id: string;
  name: string;
  games: GameFormat[];
  singles_limit: number;
  doubles_limit: number;
}

export interface Team {
  id: string;
  name: string;
  players: string[];
}

export interface Lineup {
  players: Pair<string[]>;
  starting_side: Side;
}

export interface Fixture {
  format: FixtureFormat;
  teams: Pair<Team>;
  date: string;
  lineups: Lineup[];
  completed: Match[];
}

export interface Controller {
  id: string;
  name: string;
}

export interface FixtureFrame {
  fixture: Fixture;
  game: Match | null;
}

export type OverlayMode = "auto" | "scoreboard" | "starting_soon" | "between_games" | "results" | "hidden";

export interface OverlaySettings {
  mode: OverlayMode;
  size_percent: number;
}

/** The live state every client redraws from. */
export interface Snapshot {
  revision: number;
  record_id: string | null;
  game: Match | null;
  controller: Controller | null;
  can_undo: boolean;
  fixture: Fixture | null;
  formats: FixtureFormat[];
  teams: Team[];
  overlay_hold: FixtureFrame | null;
  overlay_settings: OverlaySettings;
  /** The live game's own id, new for every game started (null without a game, or in a state kept from before it). */
  game_id: string | null;
}

/** The pairing links of the running server, as bootstrap and /api/admin/config give them. */
export interface PairingInfo {
  api_base: string;
  admin_token: string;
  phone_urls: string[];
  overlay_url: string;
  port: number;
}

/** A start-up failure of the desktop's bootstrap command. */
export interface UserError {
  title: string;
  message: string;
  details: string;
}

/** One client command; the server applies it or refuses it with a message. */
export type Command =
  | { type: "claim"; force: boolean }
  | { type: "release" }
  | { type: "reset_pairing" }
  | { type: "new_match"; config: MatchConfig }
  | { type: "restore_history"; id: string }
  | { type: "score"; input: ScoreAction }
  | { type: "undo" }
  | { type: "correct_result"; index: number | null; legs: Pair<number>; sets: Pair<number> }
  | { type: "save_format"; format: FixtureFormat }
  | { type: "delete_format"; id: string }
  | { type: "save_team"; team: Team }
  | { type: "delete_team"; id: string }
  | { type: "new_fixture"; format: FixtureFormat; teams: Pair<Team>; date: string }
  | { type: "fixture_rosters"; players: Pair<string[]> }
  | { type: "fixture_lineup"; index: number; lineup: Lineup }
  | { type: "move_fixture_game"; from: number; to: number }
  | { type: "start_fixture_game" }
  | { type: "unstart_fixture_game" }
  | { type: "fixture_starting_side"; side: Side }
  | { type: "scorer_lineup"; index: number; lineup: Lineup }
  | { type: "scorer_start_game" }
  | { type: "scorer_starting_side"; side: Side }
  | { type: "change_rules"; rules: MatchRules }
  | { type: "hold_fixture_overlay"; hold: boolean }
  | { type: "set_overlay_mode"; mode: OverlayMode }
  | { type: "set_overlay_size"; size_percent: number };

/** The body of POST /api/action; the field order is the one the server stores. */
export interface ActionRequest {
  id: string;
  revision: number;
  client_id: string;
  client_name: string;
  command: Command;
}

/** The desktop's update state, as the update commands answer it. */
export interface UpdateStatus {
  enabled: boolean;
  current_version: string;
  channel: string;
  phase: string;
  version: string | null;
  notes: string | null;
  downloaded: number;
  total: number | null;
  error: string | null;
}

/** A start or stop of an output that OBS has begun and not yet finished. */
export type OutputPhase = "starting" | "stopping";

/** The broadcast status the OBS commands answer. */
export interface ObsStatus {
  connected: boolean;
  streaming: boolean;
  recording: boolean;
  scene: string;
  /** From OBS's output events: a start or stop on its way, else null. */
  stream_phase?: OutputPhase | null;
  record_phase?: OutputPhase | null;
  /** Why the last start of the stream, or of the recording, failed; else null. */
  stream_error?: string | null;
  record_error?: string | null;
}
