// The history browser's reading of the server's answers and its own state:
// request paths, the search debounce, paging, and the texts of a record.

import type { Command, Fixture, Match, Pair, Snapshot } from "../../records";
import {
  configSummary,
  effectiveGame,
  fixtureFinished,
  LABEL_JOIN,
  positionLabel,
  SCORE_JOIN,
} from "../../display/match";

/** One line of the history list, as GET /api/admin/history answers it. */
export interface HistoryRecord {
  id: string;
  title: string;
  kind: string;
  complete: boolean;
  result: Pair<number>;
  games_played: number | null;
  games_total: number | null;
  created_at: string;
  updated_at: string;
}

export interface HistoryPage {
  records: HistoryRecord[];
  has_more: boolean;
}

/** One saved record, as GET /api/admin/history/{id} answers it. */
export interface HistoryDetail {
  id: string;
  game: Match | null;
  fixture: Fixture | null;
  can_undo: boolean;
  created_at: string;
  updated_at: string;
}

/** How long the search waits after the last keystroke. */
export const SEARCH_DELAY_MS = 250;

export function listPath(page: number, query: string): string {
  return `/api/admin/history?page=${page}&q=${encodeURIComponent(query)}`;
}

export function recordPath(id: string): string {
  return `/api/admin/history/${encodeURIComponent(id)}`;
}

/** Runs the last scheduled call once no other was scheduled for the delay. */
export class Debouncer {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly delay: number) {}

  schedule(run: () => void): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      run();
    }, this.delay);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

export interface HistoryState {
  /** The search field as typed. */
  search: string;
  /** The query in use: the trimmed search once it settled. */
  query: string;
  page: number;
  answer: HistoryPage | null;
  listError: string;
  loading: boolean;
  selected: string | null;
  record: HistoryDetail | null;
  recordError: string;
  refresh: number;
  switchOpen: boolean;
}

export const INITIAL_HISTORY: HistoryState = {
  search: "",
  query: "",
  page: 0,
  answer: null,
  listError: "",
  loading: false,
  selected: null,
  record: null,
  recordError: "",
  refresh: 0,
  switchOpen: false,
};

export type HistoryEvent =
  | { type: "typed"; text: string }
  | { type: "search_settled" }
  | { type: "page"; step: 1 | -1 }
  | { type: "list_loading" }
  | { type: "list_idle" }
  | { type: "list_loaded"; answer: HistoryPage }
  | { type: "list_failed"; message: string }
  | { type: "select"; id: string }
  | { type: "record_loaded"; record: HistoryDetail }
  | { type: "record_failed"; message: string }
  | { type: "refresh" }
  | { type: "switch"; open: boolean };

export function historyReducer(state: HistoryState, event: HistoryEvent): HistoryState {
  switch (event.type) {
    case "typed":
      return { ...state, search: event.text };
    case "search_settled":
      return { ...state, query: state.search.trim(), page: 0 };
    case "page": {
      if (event.step === -1) return state.page === 0 ? state : { ...state, page: state.page - 1 };
      return state.answer?.has_more === true ? { ...state, page: state.page + 1 } : state;
    }
    case "list_loading":
      return { ...state, loading: true };
    case "list_idle":
      return { ...state, loading: false };
    case "list_loaded":
      return { ...state, loading: false, answer: event.answer, listError: "" };
    case "list_failed":
      // What was shown stays; the error says why it is not newer.
      return { ...state, loading: false, listError: event.message };
    case "select":
      // The record already shown stays: nothing would read it again.
      if (event.id === state.selected) return { ...state, switchOpen: false };
      return { ...state, selected: event.id, record: null, recordError: "", switchOpen: false };
    case "record_loaded":
      return event.record.id === state.selected ? { ...state, record: event.record, recordError: "" } : state;
    case "record_failed":
      return { ...state, recordError: event.message };
    case "refresh":
      return { ...state, refresh: state.refresh + 1 };
    case "switch":
      return { ...state, switchOpen: event.open };
  }
}

/** What the list panel says above the records. */
export function listStatus(state: Pick<HistoryState, "answer" | "loading" | "query">): string | null {
  if (state.loading) return state.answer === null ? "Loading history…" : "Updating history…";
  if (state.answer !== null && state.answer.records.length === 0) {
    return state.query !== "" ? "No matching records." : "No saved matches or fixtures yet.";
  }
  return null;
}

/** "Fixture · In progress · Active". */
export function recordKindLine(record: HistoryRecord, activeId: string | null): string {
  const parts = [record.kind === "fixture" ? "Fixture" : "Match", record.complete ? "Completed" : "In progress"];
  if (record.id === activeId) parts.push("Active");
  return parts.join(LABEL_JOIN);
}

/** "3 – 1", or for a fixture "5 – 3 points · 8 of 10 games played". */
export function recordResultLine(record: HistoryRecord): string {
  const score = record.result.join(SCORE_JOIN);
  if (record.kind !== "fixture") return score;
  return `${score} points${LABEL_JOIN}${record.games_played ?? 0} of ${record.games_total ?? 0} games played`;
}

/** A stored UTC time in the browser's locale: medium date, short time. */
export function timeText(stored: string, locale?: string): string {
  const time = new Date(stored);
  if (Number.isNaN(time.getTime())) return stored;
  return new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(time);
}

/** The snapshot's match or fixture would be left unfinished by switching. */
export function currentUnfinished(snapshot: Snapshot | null): boolean {
  if (snapshot === null) return false;
  if (snapshot.fixture !== null) return !fixtureFinished(snapshot.fixture, snapshot.game);
  return snapshot.game !== null && effectiveGame(snapshot.game).winner === null;
}

export function recordFinished(record: HistoryDetail): boolean {
  if (record.fixture !== null) return fixtureFinished(record.fixture, record.game);
  return record.game !== null && effectiveGame(record.game).winner !== null;
}

export function recordTitle(record: HistoryDetail): string {
  if (record.fixture !== null) return record.fixture.teams.map((team) => team.name).join(" vs ");
  return record.game?.config.players.join(" vs ") ?? "";
}

export function openButtonLabel(record: HistoryDetail, active: boolean): string {
  const fixture = record.fixture !== null;
  if (active) return fixture ? "Return to current fixture" : "Return to current match";
  if (recordFinished(record)) return "Open for editing";
  return fixture ? "Continue fixture" : "Continue match";
}

export function openHints(record: HistoryDetail, active: boolean): string[] {
  const hints: string[] = [];
  if (!active) {
    hints.push(
      "Opening saves the current match or fixture and makes this record active on the desktop, phone and live graphics. Scoring control returns to this desktop.",
    );
  }
  if (recordFinished(record)) {
    hints.push(
      `Use Correct result to amend the final score.${record.can_undo ? " Undo can reopen the last finish to continue scoring." : ""}`,
    );
  }
  return hints;
}

/** What pressing the main button does. */
export type OpenStep =
  { kind: "none" } | { kind: "already_open" } | { kind: "confirm" } | { kind: "restore"; command: Command };

export function openStep(record: HistoryDetail | null, snapshot: Snapshot | null, ready: boolean): OpenStep {
  if (record === null || !ready) return { kind: "none" };
  if (snapshot?.record_id === record.id) return { kind: "already_open" };
  if (currentUnfinished(snapshot)) return { kind: "confirm" };
  return { kind: "restore", command: { type: "restore_history", id: record.id } };
}

export interface RestoreWatch {
  awaited: string | null;
  busy: boolean;
  uncertain: boolean;
  recordId: string | null;
  failedCommand: Command["type"] | null;
}

/**
 * A restore sent earlier, perhaps retried from the banner, still ends on the
 * Match tab once the snapshot shows it active; a refused one is forgotten.
 */
export function restoreOutcome(watch: RestoreWatch): "waiting" | "opened" | "forgotten" {
  if (watch.awaited === null || watch.busy || watch.uncertain) return "waiting";
  if (watch.recordId === watch.awaited) return "opened";
  if (watch.failedCommand === "restore_history") return "forgotten";
  return "waiting";
}

/** The fixture position shown first: the running or last game. */
export function firstShownGame(fixture: Fixture): number {
  return Math.min(fixture.completed.length, Math.max(fixture.format.games.length - 1, 0));
}

/** The game at a fixture position: a completed one, the record's current one, or none yet. */
export function savedGameAt(record: HistoryDetail, position: number): Match | null {
  const fixture = record.fixture;
  if (fixture === null) return record.game;
  if (position < fixture.completed.length) return fixture.completed[position] ?? null;
  return position === fixture.completed.length ? record.game : null;
}

export interface SavedGameRow {
  position: number;
  title: string;
  lineups: string;
  rules: string;
  state: string;
}

function lineupText(players: string[] | undefined): string {
  return players !== undefined && players.length > 0 ? players.join(" & ") : "Lineup to be confirmed";
}

/** The games list of a saved fixture. */
export function savedGameRows(record: HistoryDetail): SavedGameRow[] {
  const fixture = record.fixture;
  if (fixture === null) return [];
  return fixture.format.games.map((format, position) => {
    const lineup = fixture.lineups[position];
    const played = savedGameAt(record, position);
    let state = "Not started";
    if (played !== null) {
      const shown = effectiveGame(played);
      if (shown.winner === null) state = "In progress";
      else {
        const counts = shown.config.sets_to_win != null ? shown.sets : shown.legs;
        state = `${fixture.teams[shown.winner === 1 ? 1 : 0].name} wins${LABEL_JOIN}${counts.join(SCORE_JOIN)}`;
      }
    }
    const finish = format.finish_rule === "straight" ? "Straight" : "Double";
    return {
      position,
      title: `Game ${position + 1}${LABEL_JOIN}${format.kind === "doubles" ? "Doubles" : "Singles"}`,
      lineups: `${lineupText(lineup?.players[0])} vs ${lineupText(lineup?.players[1])}`,
      rules: `${format.starting_score}${LABEL_JOIN}${finish} out${LABEL_JOIN}${format.points} ${format.points === 1 ? "point" : "points"}`,
      state,
    };
  });
}

/** The heading of the saved game shown: "Game 2" in a fixture, else its position or "Match result". */
export function savedGameHeading(game: Match, fixturePosition: number | null): { title: string; summary: string } {
  const shown = effectiveGame(game);
  const title =
    fixturePosition !== null
      ? `Game ${fixturePosition + 1}`
      : shown.winner !== null
        ? "Match result"
        : positionLabel(shown);
  return { title, summary: configSummary(shown.config) };
}
