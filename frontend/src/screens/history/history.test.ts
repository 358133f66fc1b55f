import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Snapshot } from "../../records";
import { fixture, game, gameFormat, snapshot } from "../../testing/records";
import {
  currentUnfinished,
  Debouncer,
  firstShownGame,
  historyReducer,
  INITIAL_HISTORY,
  listPath,
  listStatus,
  openButtonLabel,
  openHints,
  openStep,
  recordKindLine,
  recordPath,
  recordResultLine,
  recordTitle,
  restoreOutcome,
  savedGameAt,
  savedGameHeading,
  savedGameRows,
  SEARCH_DELAY_MS,
  timeText,
  type HistoryDetail,
  type HistoryRecord,
  type HistoryState,
} from "./history";

function line(over: Partial<HistoryRecord> = {}): HistoryRecord {
  return {
    id: "rec-1",
    title: "Anna vs Ben",
    kind: "match",
    complete: false,
    result: [2, 1],
    games_played: null,
    games_total: null,
    created_at: "2026-12-13T10:00:00.000Z",
    updated_at: "2026-12-13T11:30:00.000Z",
    ...over,
  };
}

function detail(over: Partial<HistoryDetail> = {}): HistoryDetail {
  return {
    id: "rec-1",
    game: game(),
    fixture: null,
    can_undo: false,
    created_at: "2026-12-13T10:00:00.000Z",
    updated_at: "2026-12-13T11:30:00.000Z",
    ...over,
  };
}

describe("the history requests", () => {
  it.each([
    [0, "", "/api/admin/history?page=0&q="],
    [2, "Anna", "/api/admin/history?page=2&q=Anna"],
    [0, "50% & a_b=c", "/api/admin/history?page=0&q=50%25%20%26%20a_b%3Dc"],
    [0, "Zoë #1+", "/api/admin/history?page=0&q=Zo%C3%AB%20%231%2B"],
  ])("page %i with %j reads %s", (page, query, path) => {
    expect(listPath(page, query)).toBe(path);
  });

  it.each([
    ["0b4c8f2e-1d2a-4c3b-9e8f-7a6b5c4d3e2f", "/api/admin/history/0b4c8f2e-1d2a-4c3b-9e8f-7a6b5c4d3e2f"],
    ["a/b?c", "/api/admin/history/a%2Fb%3Fc"],
  ])("the record %j reads %s", (id, path) => {
    expect(recordPath(id)).toBe(path);
  });
});

describe("the search debounce", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs once, 250 ms after the last call", () => {
    const debouncer = new Debouncer(SEARCH_DELAY_MS);
    const run = vi.fn();
    for (let i = 0; i < 5; i += 1) {
      debouncer.schedule(run);
      vi.advanceTimersByTime(100);
    }
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(149);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("runs nothing once cancelled", () => {
    const debouncer = new Debouncer(SEARCH_DELAY_MS);
    const run = vi.fn();
    debouncer.schedule(run);
    debouncer.cancel();
    vi.advanceTimersByTime(1000);
    expect(run).not.toHaveBeenCalled();
  });
});

describe("the history state", () => {
  const page = (has_more: boolean) => ({ records: [line()], has_more });
  const on = (state: Partial<HistoryState>) => ({ ...INITIAL_HISTORY, ...state });

  // prettier-ignore
  it.each<[string, HistoryState, Parameters<typeof historyReducer>[1], Partial<HistoryState>]>([
    ["keeps the typed search without using it", on({}), { type: "typed", text: "  Ann " }, { search: "  Ann ", query: "", page: 0 }],
    ["uses the trimmed search from page 0 once it settles", on({ search: "  Ann ", page: 3 }), { type: "search_settled" }, { query: "Ann", page: 0 }],
    ["goes to the next page when there are more", on({ answer: page(true) }), { type: "page", step: 1 }, { page: 1 }],
    ["stays on the last page", on({ answer: page(false), page: 2 }), { type: "page", step: 1 }, { page: 2 }],
    ["goes back a page", on({ page: 2 }), { type: "page", step: -1 }, { page: 1 }],
    ["stays on the first page", on({ page: 0 }), { type: "page", step: -1 }, { page: 0 }],
    ["replaces the answer and clears the error", on({ loading: true, listError: "Failed" }), { type: "list_loaded", answer: page(false) }, { loading: false, listError: "", answer: page(false) }],
    ["keeps the answer on failure", on({ loading: true, answer: page(true) }), { type: "list_failed", message: "The history search is too long." }, { loading: false, answer: page(true), listError: "The history search is too long." }],
    ["forgets the record on a new selection", on({ selected: "a", record: detail({ id: "a" }), recordError: "x", switchOpen: true }), { type: "select", id: "b" }, { selected: "b", record: null, recordError: "", switchOpen: false }],
    ["keeps the shown record when it is chosen again", on({ selected: "a", record: detail({ id: "a" }), recordError: "x", switchOpen: true }), { type: "select", id: "a" }, { selected: "a", record: detail({ id: "a" }), recordError: "x", switchOpen: false }],
    ["takes the selected record", on({ selected: "rec-1", recordError: "x" }), { type: "record_loaded", record: detail() }, { record: detail(), recordError: "" }],
    ["drops a record no longer selected", on({ selected: "other" }), { type: "record_loaded", record: detail() }, { record: null }],
    ["keeps the record on a failed re-read", on({ selected: "rec-1", record: detail() }), { type: "record_failed", message: "Saved match or fixture was not found." }, { record: detail(), recordError: "Saved match or fixture was not found." }],
    ["raises the refresh counter", on({ refresh: 4 }), { type: "refresh" }, { refresh: 5 }],
  ])("%s", (_name, state, event, expected) => {
    expect(historyReducer(state, event)).toMatchObject(expected);
  });

  it.each([
    [{ answer: null, loading: true, query: "" }, "Loading history…"],
    [{ answer: { records: [line()], has_more: false }, loading: true, query: "" }, "Updating history…"],
    [{ answer: { records: [], has_more: false }, loading: false, query: "zed" }, "No matching records."],
    [{ answer: { records: [], has_more: false }, loading: false, query: "" }, "No saved matches or fixtures yet."],
    [{ answer: { records: [line()], has_more: false }, loading: false, query: "" }, null],
  ])("the list says %#", (state, text) => {
    expect(listStatus(state)).toBe(text);
  });
});

describe("a record line", () => {
  it.each([
    [line(), null, "Match · In progress"],
    [line({ complete: true }), "rec-1", "Match · Completed · Active"],
    [line({ kind: "fixture" }), "rec-2", "Fixture · In progress"],
  ])("is marked %#", (record, activeId, text) => {
    expect(recordKindLine(record, activeId)).toBe(text);
  });

  it("shows a fixture's points and games played", () => {
    expect(recordResultLine(line())).toBe("2 – 1");
    expect(recordResultLine(line({ kind: "fixture", result: [5, 3], games_played: 8, games_total: 10 }))).toBe(
      "5 – 3 points · 8 of 10 games played",
    );
  });

  it("shows times in the locale with a medium date and short time", () => {
    const shown = timeText("2026-12-13T11:30:00.000Z", "en-GB");
    expect(shown).toContain("13 Dec 2026");
    expect(shown).toMatch(/\d{2}:\d{2}/);
    expect(timeText("yesterday")).toBe("yesterday");
  });
});

describe("opening a record", () => {
  const games = [gameFormat(), gameFormat({ kind: "doubles", finish_rule: "straight", points: 2 })];
  const finished = game({ winner: 0, leg_winner: 0, legs: [3, 1] });
  const fixtureSnapshot = (over: Partial<Snapshot>) => snapshot({ fixture: fixture(games), ...over });

  it.each([
    ["nothing", snapshot(), false],
    ["a running match", snapshot({ game: game() }), true],
    ["a finished match", snapshot({ game: finished }), false],
    ["a running fixture", fixtureSnapshot({ game: game() }), true],
    ["a fixture waiting for its next game", fixtureSnapshot({ game: null }), true],
  ])("with %s on the desktop asks first: %s", (_name, s, unfinished) => {
    expect(currentUnfinished(s)).toBe(unfinished);
  });

  // prettier-ignore
  it.each([
    ["no record", null, snapshot(), true, { kind: "none" }],
    ["not ready", detail(), snapshot(), false, { kind: "none" }],
    ["the active record", detail(), snapshot({ record_id: "rec-1", game: game() }), true, { kind: "already_open" }],
    ["over a running match", detail(), snapshot({ record_id: "other", game: game() }), true, { kind: "confirm" }],
    ["over a finished match", detail(), snapshot({ record_id: "other", game: finished }), true, { kind: "restore", command: { type: "restore_history", id: "rec-1" } }],
  ])("%s", (_name, record, s, ready, step) => {
    expect(openStep(record, s, ready)).toEqual(step);
  });

  it.each([
    ["an unfinished match", detail(), false, "Continue match", 1],
    ["the active match", detail(), true, "Return to current match", 0],
    ["a finished match", detail({ game: finished }), false, "Open for editing", 2],
    ["an unfinished fixture", detail({ fixture: fixture(games) }), false, "Continue fixture", 1],
    ["the active fixture", detail({ fixture: fixture(games) }), true, "Return to current fixture", 0],
  ])("labels %s %j", (_name, record, active, label, hints) => {
    expect(openButtonLabel(record, active)).toBe(label);
    expect(openHints(record, active)).toHaveLength(hints);
  });

  it("mentions undo only when the record can undo", () => {
    expect(openHints(detail({ game: finished }), true)).toEqual(["Use Correct result to amend the final score."]);
    expect(openHints(detail({ game: finished, can_undo: true }), true)).toEqual([
      "Use Correct result to amend the final score. Undo can reopen the last finish to continue scoring.",
    ]);
  });

  // prettier-ignore
  it.each([
    ["nothing awaited", { awaited: null, busy: false, uncertain: false, recordId: "a", failedCommand: null }, "waiting"],
    ["in flight", { awaited: "a", busy: true, uncertain: false, recordId: "a", failedCommand: null }, "waiting"],
    ["uncertain", { awaited: "a", busy: false, uncertain: true, recordId: null, failedCommand: "restore_history" }, "waiting"],
    ["active now", { awaited: "a", busy: false, uncertain: false, recordId: "a", failedCommand: null }, "opened"],
    ["refused", { awaited: "a", busy: false, uncertain: false, recordId: "b", failedCommand: "restore_history" }, "forgotten"],
    ["another command failed", { awaited: "a", busy: false, uncertain: false, recordId: "b", failedCommand: "score" }, "waiting"],
  ] as const)("a restore %s is %s", (_name, watch, outcome) => {
    expect(restoreOutcome({ ...watch })).toBe(outcome);
  });

  it("titles a record by its players or teams", () => {
    expect(recordTitle(detail())).toBe("Anna vs Ben");
    expect(recordTitle(detail({ fixture: fixture(games) }))).toBe("Harbour vs Mill");
  });
});

describe("a saved fixture's games", () => {
  const games = [
    gameFormat(),
    gameFormat({ kind: "doubles", finish_rule: "straight", points: 2 }),
    gameFormat({ sets_to_win: 2 }),
  ];
  const first = game({ winner: 1, leg_winner: 1, legs: [1, 2] }, { players: ["Anna", "Ben"] });
  const record = detail({
    game: game({}, { players: ["Anna & Cleo", "Ben & Dev"] }),
    fixture: fixture(games, {
      completed: [first],
      lineups: [
        { players: [["Anna"], ["Ben"]], starting_side: 0 },
        {
          players: [
            ["Anna", "Cleo"],
            ["Ben", "Dev"],
          ],
          starting_side: 1,
        },
        { players: [[], []], starting_side: 0 },
      ],
    }),
  });

  it("starts at the running game", () => {
    expect(firstShownGame(record.fixture!)).toBe(1);
    expect(savedGameAt(record, 0)).toBe(first);
    expect(savedGameAt(record, 1)).toBe(record.game);
    expect(savedGameAt(record, 2)).toBeNull();
  });

  it("lists every game of the format with its lineups, rules and state", () => {
    expect(savedGameRows(record)).toEqual([
      {
        position: 0,
        title: "Game 1 · Singles",
        lineups: "Anna vs Ben",
        rules: "501 · Double out · 1 point",
        state: "Mill wins · 1 – 2",
      },
      {
        position: 1,
        title: "Game 2 · Doubles",
        lineups: "Anna & Cleo vs Ben & Dev",
        rules: "501 · Straight out · 2 points",
        state: "In progress",
      },
      {
        position: 2,
        title: "Game 3 · Singles",
        lineups: "Lineup to be confirmed vs Lineup to be confirmed",
        rules: "501 · Double out · 1 point",
        state: "Not started",
      },
    ]);
  });

  it("shows a corrected game's corrected winner and sets", () => {
    const corrected = {
      ...first,
      config: { ...first.config, sets_to_win: 2 },
      corrected_result: { legs: [3, 1] as [number, number], sets: [2, 0] as [number, number], winner: 0 },
    };
    const rows = savedGameRows({ ...record, fixture: { ...record.fixture!, completed: [corrected] } });
    expect(rows[0]!.state).toBe("Harbour wins · 2 – 0");
  });

  it("heads the game shown", () => {
    expect(savedGameHeading(first, 0)).toEqual({ title: "Game 1", summary: "501 · Double out · First to 3 legs" });
    expect(savedGameHeading(game({ leg: 2 }), null).title).toBe("Leg 2");
    expect(savedGameHeading(first, null).title).toBe("Match result");
  });
});
