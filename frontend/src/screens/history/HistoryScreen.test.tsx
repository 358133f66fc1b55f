import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Snapshot } from "../../records";
import { installFetch, settle } from "../../testing/fakes";
import { fixture, game, gameFormat, snapshot, visit } from "../../testing/records";
import { fakeSession, sent } from "../../testing/session";
import type { HistoryDetail, HistoryRecord } from "./history";
import { HistoryScreen } from "./HistoryScreen";

let fetch: ReturnType<typeof installFetch>;
beforeEach(() => {
  fetch = installFetch();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function line(id: string, over: Partial<HistoryRecord> = {}): HistoryRecord {
  return {
    id,
    title: `Title ${id}`,
    kind: "match",
    complete: false,
    result: [1, 0],
    games_played: null,
    games_total: null,
    created_at: "2026-12-13T10:00:00.000Z",
    updated_at: "2026-12-13T11:30:00.000Z",
    ...over,
  };
}

function saved(id: string, over: Partial<HistoryDetail> = {}): HistoryDetail {
  return {
    id,
    game: game({ history: [visit()] }),
    fixture: null,
    can_undo: false,
    created_at: "2026-12-13T10:00:00.000Z",
    updated_at: "2026-12-13T11:30:00.000Z",
    ...over,
  };
}

async function flush() {
  await act(async () => {
    await settle();
  });
}

function lists() {
  return fetch.calls.filter((call) => new URL(call.url).pathname === "/api/admin/history");
}

function records(path: string) {
  return fetch.calls.filter((call) => new URL(call.url).pathname === path);
}

async function open(s: Snapshot, over: Parameters<typeof fakeSession>[1] = {}) {
  const session = fakeSession(s, over);
  const onOpened = vi.fn();
  const view = render(<HistoryScreen session={session} onOpened={onOpened} />);
  await flush();
  const rerender = async (next: Snapshot, more: Parameters<typeof fakeSession>[1] = {}) => {
    const updated = { ...fakeSession(next, { ...over, ...more }), submit: session.submit };
    view.rerender(<HistoryScreen session={updated} onOpened={onOpened} />);
    await flush();
  };
  return { session, onOpened, rerender };
}

async function answerList(index: number, recordsAnswer: HistoryRecord[], has_more = false) {
  lists()[index]!.respond(200, { records: recordsAnswer, has_more });
  await flush();
}

function button(name: string | RegExp, inside: HTMLElement = document.body) {
  return within(inside).getByRole("button", { name }) as HTMLButtonElement;
}

describe("the history list", () => {
  it("reads page 0 at once and says when there is nothing saved", async () => {
    await open(snapshot({ revision: 3 }));
    expect(lists().map((c) => c.url)).toEqual(["http://127.0.0.1:3210/api/admin/history?page=0&q="]);
    expect(lists()[0]!.init.headers).toMatchObject({ Authorization: "Bearer admin-1" });
    expect(screen.getByText("Loading history…")).toBeTruthy();
    await answerList(0, []);
    expect(screen.getByText("No saved matches or fixtures yet.")).toBeTruthy();
    expect(screen.getByText("Choose a match or fixture")).toBeTruthy();
  });

  it("searches once, 250 ms after the last keystroke, from page 0 with the query encoded", async () => {
    vi.useFakeTimers();
    await open(snapshot({ revision: 3 }));
    await answerList(0, [line("a")], true);
    fireEvent.click(button("Next records"));
    await flush();
    expect(screen.getByText("Page 2")).toBeTruthy();
    await answerList(1, [line("b")]);
    const field = screen.getByRole("searchbox", { name: "Search match players or teams" });
    for (const text of ["A", "An", "Ann", " Ann & Bo% "]) {
      fireEvent.change(field, { target: { value: text } });
      await act(async () => {
        vi.advanceTimersByTime(100);
      });
    }
    expect(lists()).toHaveLength(2);
    await act(async () => {
      vi.advanceTimersByTime(150);
    });
    await flush();
    expect(lists().map((c) => c.url.replace("http://127.0.0.1:3210", ""))).toEqual([
      "/api/admin/history?page=0&q=",
      "/api/admin/history?page=1&q=",
      "/api/admin/history?page=0&q=Ann%20%26%20Bo%25",
    ]);
    expect(screen.getByText("Updating history…")).toBeTruthy();
    await answerList(2, []);
    expect(screen.getByText("No matching records.")).toBeTruthy();
    expect(screen.getByText("Page 1")).toBeTruthy();
  });

  it("marks each record and pages only when there are more", async () => {
    await open(snapshot({ revision: 3, record_id: "f" }));
    await answerList(0, [
      line("m", { complete: true, result: [3, 1] }),
      line("f", { kind: "fixture", result: [5, 3], games_played: 8, games_total: 10 }),
    ]);
    const fixtureButton = button(/Title f/);
    expect(fixtureButton.textContent).toContain("Fixture · In progress · Active");
    expect(fixtureButton.textContent).toContain("5 – 3 points · 8 of 10 games played");
    expect(button(/Title m/).textContent).toContain("Match · Completed");
    expect(button("Previous records").disabled).toBe(true);
    expect(button("Next records").disabled).toBe(true);
  });

  it("keeps the shown records when a read fails and reads again on Refresh", async () => {
    await open(snapshot({ revision: 3 }));
    await answerList(0, [line("a")]);
    fireEvent.click(button("Refresh history"));
    await flush();
    lists()[1]!.respond(400, { error: "The history search is too long." });
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("The history search is too long.");
    expect(button(/Title a/)).toBeTruthy();
  });

  it("reads nothing while disconnected", async () => {
    await open(snapshot({ revision: 3 }), { connected: false });
    expect(lists()).toHaveLength(0);
    expect(button("Refresh history").disabled).toBe(true);
  });
});

describe("a saved record", () => {
  it("is read when chosen and again with every new snapshot", async () => {
    const { rerender } = await open(
      snapshot({ revision: 3, record_id: "live", game: game({ winner: 0, leg_winner: 0 }) }),
    );
    await answerList(0, [line("rec/1")]);
    fireEvent.click(button(/Title rec\/1/));
    await flush();
    expect(screen.getByText("Loading saved record…")).toBeTruthy();
    const reads = records("/api/admin/history/rec%2F1");
    expect(reads).toHaveLength(1);
    reads[0]!.respond(200, saved("rec/1"));
    await flush();
    expect(screen.getByRole("heading", { name: "Anna vs Ben" })).toBeTruthy();
    expect(button("Continue match")).toBeTruthy();
    expect(screen.getByText(/Opening saves the current match or fixture/)).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Recorded turns" })).toBeTruthy();
    await rerender(snapshot({ revision: 4, record_id: "live", game: game({ winner: 0, leg_winner: 0 }) }));
    expect(lists()).toHaveLength(2);
    expect(records("/api/admin/history/rec%2F1")).toHaveLength(2);
  });

  it("shows a failed read with a retry", async () => {
    await open(snapshot({ revision: 3 }));
    await answerList(0, [line("gone")]);
    fireEvent.click(button(/Title gone/));
    await flush();
    records("/api/admin/history/gone")[0]!.respond(404, { error: "Saved match or fixture was not found." });
    await flush();
    expect(screen.getByText("Saved match or fixture was not found.")).toBeTruthy();
    fireEvent.click(button("Retry loading record"));
    await flush();
    expect(records("/api/admin/history/gone")).toHaveLength(2);
  });

  it("returns to the active record without sending anything", async () => {
    const { session, onOpened } = await open(snapshot({ revision: 3, record_id: "a", game: game() }));
    await answerList(0, [line("a")]);
    fireEvent.click(button(/Title a/));
    await flush();
    records("/api/admin/history/a")[0]!.respond(200, saved("a"));
    await flush();
    fireEvent.click(button("Return to current match"));
    expect(onOpened).toHaveBeenCalledTimes(1);
    expect(sent(session)).toEqual([]);
  });

  it("asks before leaving an unfinished match, then restores and opens", async () => {
    const { session, onOpened } = await open(snapshot({ revision: 3, record_id: "live", game: game() }));
    await answerList(0, [line("a")]);
    fireEvent.click(button(/Title a/));
    await flush();
    records("/api/admin/history/a")[0]!.respond(
      200,
      saved("a", { game: game({ winner: 1, leg_winner: 1 }), can_undo: true }),
    );
    await flush();
    expect(
      screen.getByText(
        "Use Correct result to amend the final score. Undo can reopen the last finish to continue scoring.",
      ),
    ).toBeTruthy();
    fireEvent.click(button("Open for editing"));
    const dialog = screen.getByRole("dialog", { name: "Switch the active match or fixture?" });
    await act(async () => fireEvent.click(button("Save current and switch", dialog)));
    expect(sent(session)).toEqual([{ type: "restore_history", id: "a" }]);
    expect(onOpened).toHaveBeenCalledTimes(1);
  });

  it("opens at once over a finished match, and after a banner retry once the record is active", async () => {
    const { session, onOpened, rerender } = await open(
      snapshot({ revision: 3, record_id: "live", game: game({ winner: 0, leg_winner: 0 }) }),
    );
    session.submit.mockResolvedValueOnce(false);
    await answerList(0, [line("a")]);
    fireEvent.click(button(/Title a/));
    await flush();
    records("/api/admin/history/a")[0]!.respond(200, saved("a"));
    await flush();
    await act(async () => fireEvent.click(button("Continue match")));
    expect(sent(session)).toEqual([{ type: "restore_history", id: "a" }]);
    expect(onOpened).not.toHaveBeenCalled();
    const uncertain = {
      id: "r",
      revision: 3,
      client_id: "c",
      client_name: "Desktop scorer",
      command: { type: "restore_history" as const, id: "a" },
    };
    await rerender(snapshot({ revision: 3, record_id: "live", game: game({ winner: 0, leg_winner: 0 }) }), {
      uncertain,
      error: "x",
      errorCommand: uncertain.command,
    });
    expect(onOpened).not.toHaveBeenCalled();
    await rerender(snapshot({ revision: 4, record_id: "a", game: game() }));
    expect(onOpened).toHaveBeenCalledTimes(1);
  });

  it("shows a saved fixture's games, the next one not started", async () => {
    const games = [gameFormat(), gameFormat({ kind: "doubles" })];
    const first = game({ winner: 0, leg_winner: 0, legs: [2, 0] });
    const f = fixture(games, {
      completed: [first],
      lineups: [
        { players: [["Anna"], ["Ben"]], starting_side: 0 },
        {
          players: [
            ["Anna", "Cleo"],
            ["Ben", "Dev"],
          ],
          starting_side: 0,
        },
      ],
    });
    await open(snapshot({ revision: 3 }));
    await answerList(0, [line("f", { kind: "fixture" })]);
    fireEvent.click(button(/Title f/));
    await flush();
    records("/api/admin/history/f")[0]!.respond(200, saved("f", { fixture: f, game: null }));
    await flush();
    expect(screen.getByRole("heading", { name: "Harbour vs Mill" })).toBeTruthy();
    expect(screen.getByRole("region", { name: "Fixture score" }).textContent).toContain("Harbour 1 – 0 Mill");
    const gamesPanel = screen.getByRole("region", { name: "Saved fixture games" });
    const second = button(/Game 2 · Doubles/, gamesPanel);
    expect(second.getAttribute("aria-pressed")).toBe("true");
    expect(second.textContent).toContain("Anna & Cleo vs Ben & Dev");
    expect(second.textContent).toContain("Not started");
    expect(
      screen.getByText("This game has not started. Open the fixture to edit its lineup and first throw."),
    ).toBeTruthy();
    fireEvent.click(button(/Game 1 · Singles/, gamesPanel));
    expect(screen.getByRole("heading", { name: "Game 1" })).toBeTruthy();
    expect(button(/Game 1 · Singles/, gamesPanel).textContent).toContain("Harbour wins · 2 – 0");
  });
});
