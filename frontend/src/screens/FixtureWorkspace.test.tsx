import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Fixture, Match, Snapshot } from "../records";
import { fixture, game, gameFormat, snapshot, visit } from "../testing/records";
import { fakeSession, sent } from "../testing/session";
import { FixtureWorkspace } from "./FixtureWorkspace";

afterEach(cleanup);

const S = gameFormat();
const D = gameFormat({ kind: "doubles" });

function evening(over: Partial<Fixture> = {}): Fixture {
  return fixture([S, S, D], {
    lineups: [
      { players: [["Anna"], ["Ben"]], starting_side: 0 },
      { players: [["Cleo"], ["Dev"]], starting_side: 1 },
      { players: [[], []], starting_side: 0 },
    ],
    ...over,
  });
}

function show(s: Snapshot, view: "desktop" | "phone", over = {}) {
  const session = fakeSession(s, over);
  render(<FixtureWorkspace session={session} view={view} control={<div>control</div>} />);
  return session;
}

describe("the fixture workspace", () => {
  it("offers first throw and un-start only until the first turn", async () => {
    const pristine = game({}, { players: ["Anna", "Ben"] });
    const session = show(snapshot({ revision: 1, fixture: evening(), game: pristine }), "desktop");
    expect(screen.getByRole("heading", { name: "Game 1 · Singles", level: 1 })).toBeTruthy();
    await act(async () => fireEvent.click(within(screen.getByRole("group", { name: "Current game first throw" })).getByRole("button", { name: "Ben" })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Un-start game" })));
    expect(sent(session)).toEqual([{ type: "fixture_starting_side", side: 1 }, { type: "unstart_fixture_game" }]);
    cleanup();
    const thrown = game({ history: [visit()], turn: 1, scores: [441, 501] }, { players: ["Anna", "Ben"] });
    show(snapshot({ revision: 2, fixture: evening(), game: thrown }), "desktop");
    expect(screen.queryByRole("group", { name: "Current game first throw" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Un-start game" })).toBeNull();
  });

  it("lets only the first unplayed game start, and only once the board game is won", () => {
    const running: Match = game({ history: [visit()] }, { players: ["Anna", "Ben"] });
    show(snapshot({ revision: 1, fixture: evening(), game: running }), "desktop");
    const sheet = screen.getByRole("region", { name: "Fixture sheet" });
    fireEvent.click(within(sheet).getByRole("button", { name: "Edit lineup for game 2" }));
    expect(within(sheet).getByText("You can start this game after the preceding game finishes.")).toBeTruthy();
    expect(within(sheet).getByRole("button", { name: "Move game 2 up" })).toHaveProperty("disabled", true);
    expect(within(sheet).getByRole("row", { name: /1\. Singles/ }).textContent).toContain("Fixed");
    cleanup();
    const won: Match = { ...running, winner: 0, leg_winner: 0, legs: [2, 0] };
    show(snapshot({ revision: 2, fixture: evening(), game: won }), "desktop");
    const next = screen.getByRole("form", { name: "Game 2 lineup" });
    expect(within(next).getByRole("button", { name: "Start game 2" })).toHaveProperty("disabled", false);
  });

  it("flags a saved lineup whose player left the roster", () => {
    const f = evening();
    f.lineups[0] = { players: [["Zed"], ["Ben"]], starting_side: 0 };
    show(snapshot({ revision: 1, fixture: f }), "desktop");
    const editor = screen.getByRole("form", { name: "Game 1 lineup" });
    expect(within(editor).getByRole("alert").textContent).toBe("A selected player is no longer eligible. Choose another player before saving.");
    expect(within(editor).getByRole("button", { name: "Start game 1" })).toHaveProperty("disabled", true);
  });

  it("shows a phone without scoring control the next lineup with every field disabled", () => {
    show(snapshot({ revision: 1, fixture: evening() }), "phone", { ownsControl: false });
    fireEvent.click(screen.getByRole("button", { name: "Set up game 1" }));
    const dialog = screen.getByRole("dialog", { name: "Next game · 1" });
    expect(within(dialog).getByText("Take scoring control on this device to choose the lineup and start the game.")).toBeTruthy();
    for (const select of within(dialog).getAllByRole("combobox")) expect(select.matches(":disabled")).toBe(true);
    expect(within(dialog).getByRole("button", { name: "Start game 1" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("region", { name: "Fixture games" }).textContent).toContain("Anna vs Ben");
  });

  it("closes the phone's next-game dialog once its game starts on an empty board, taking its refusal along", () => {
    const f = evening();
    const session = fakeSession(snapshot({ revision: 1, fixture: f }));
    const view = render(<FixtureWorkspace session={session} view="phone" control={<div>control</div>} />);
    fireEvent.click(screen.getByRole("button", { name: "Set up game 1" }));
    expect(screen.getByRole("dialog", { name: "Next game · 1" })).toBeTruthy();
    // A refused start shows in the dialog, then the game starts after all.
    const refused = fakeSession(snapshot({ revision: 1, fixture: f }), { error: "Finish the current game first.", errorCommand: { type: "scorer_start_game" } });
    view.rerender(<FixtureWorkspace session={refused} view="phone" control={<div>control</div>} />);
    expect(within(screen.getByRole("dialog")).getByRole("alert").textContent).toBe("Finish the current game first.");
    const started = fakeSession(snapshot({ revision: 2, fixture: f, game: game({}, { players: ["Anna", "Ben"] }) }), { error: refused.error, errorCommand: refused.errorCommand });
    view.rerender(<FixtureWorkspace session={started} view="phone" control={<div>control</div>} />);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("heading", { name: "Game 1 · Singles", level: 1 })).toBeTruthy();
    expect(started.dismissError).toHaveBeenCalled();
  });

  it("sends the phone's lineup as a scorer command and clears a first doubles slot forward", async () => {
    const f = evening({ completed: [game({ winner: 0 }), game({ winner: 1 })] });
    f.lineups[2] = { players: [["Anna", "Cleo"], []], starting_side: 0 };
    const won = game({ winner: 0, leg_winner: 0 });
    const session = show(snapshot({ revision: 1, fixture: { ...f, completed: f.completed.slice(0, 1) }, game: won }), "phone");
    // Game 2 is on the board and won: game 3 is next.
    fireEvent.click(screen.getByRole("button", { name: "Set up next game" }));
    const dialog = screen.getByRole("dialog", { name: "Next game · 3" });
    await act(async () => fireEvent.change(within(dialog).getByLabelText("Harbour player 1"), { target: { value: "" } }));
    expect(sent(session)).toEqual([{ type: "scorer_lineup", index: 2, lineup: { players: [["Cleo"], []], starting_side: 0 } }]);
  });

  it("holds and releases the broadcast graphic", async () => {
    const f = evening();
    const session = show(snapshot({ revision: 1, fixture: f }), "desktop");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Hold overlay" })));
    cleanup();
    const held = show(snapshot({ revision: 2, fixture: f, overlay_hold: { fixture: f, game: null } }), "desktop");
    expect(screen.getByText("Held frame — scoring continues independently.")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Continue live overlay" })));
    expect([...sent(session), ...sent(held)]).toEqual([
      { type: "hold_fixture_overlay", hold: true },
      { type: "hold_fixture_overlay", hold: false },
    ]);
  });
});
