import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { fixture, game, gameFormat, snapshot, visit } from "../../../testing/records";
import { fakeSession, sent } from "../../../testing/session";
import { gameIdentity } from "./entryQueue";
import { ScoreEntry } from "./ScoreEntry";

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

/** The notice whose words (its buttons apart) match `words`, or null: a name in them is a box of its own. */
function notice(words: string | RegExp): HTMLElement | null {
  const matches = (text: string) => (typeof words === "string" ? text === words : words.test(text));
  return screen.queryAllByRole("status").find((status) => matches(status.firstChild?.textContent ?? "")) ?? null;
}

describe("the line of presses of the session", () => {
  it("keeps held presses, named and sendable, when the panel goes and comes back", () => {
    // The connection is down: what is recorded is held for the scorer to send.
    const session = fakeSession(snapshot({ revision: 5, game: game() }), { connected: false });
    const panel = () => render(<ScoreEntry session={session} game={game()} view="desktop" focused={false} />);
    const first = panel();
    fireEvent.change(screen.getByLabelText("Turn total"), { target: { value: "60" } });
    fireEvent.click(screen.getByRole("button", { name: "Record turn" }));
    expect(notice("Not sent: Anna’s 60.")).not.toBeNull();
    first.unmount();

    session.connected = true;
    panel();
    expect(notice("Not sent: Anna’s 60.")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    expect(sent(session)).toEqual([
      { type: "score", input: { type: "visit", score: 60, zivar_used: 3, checkout: false, bust: false } },
    ]);
  });

  it("is one line for each session", () => {
    const one = fakeSession(snapshot({ revision: 5, game: game() }), { connected: false });
    const other = fakeSession(snapshot({ revision: 5, game: game() }), { connected: false });
    const first = render(<ScoreEntry session={one} game={game()} view="desktop" focused={false} />);
    fireEvent.change(screen.getByLabelText("Turn total"), { target: { value: "60" } });
    fireEvent.click(screen.getByRole("button", { name: "Record turn" }));
    first.unmount();
    render(<ScoreEntry session={other} game={game()} view="desktop" focused={false} />);
    expect(notice(/Not sent/)).toBeNull();
  });
});

describe("the game a press belongs to", () => {
  const sheet = fixture([gameFormat(), gameFormat()]);
  it.each<[string, Parameters<typeof gameIdentity>[0], Parameters<typeof gameIdentity>[0], boolean]>([
    [
      "a game un-started and another started in its place",
      snapshot({ record_id: "r", fixture: sheet, game: game(), game_id: "start-1" }),
      snapshot({ record_id: "r", fixture: sheet, game: game(), game_id: "start-2" }),
      false,
    ],
    [
      "the same game after its own actions",
      snapshot({ revision: 3, record_id: "r", fixture: sheet, game: game(), game_id: "start-1" }),
      snapshot({ revision: 9, record_id: "r", fixture: sheet, game: game({ pending: [] }), game_id: "start-1" }),
      true,
    ],
    [
      "a state kept from before games were named, and the next game of its fixture",
      snapshot({ record_id: "r", fixture: sheet, game: game() }),
      snapshot({
        record_id: "r",
        fixture: fixture([gameFormat(), gameFormat()], { completed: [game()] }),
        game: game(),
      }),
      false,
    ],
  ])("tells %s apart, or not", (_name, one, other, same) => {
    expect(gameIdentity(one) === gameIdentity(other)).toBe(same);
  });
});

describe("the notices of presses that can only be cleared", () => {
  it("clear exactly the presses each names", () => {
    // Offline, the phone records Anna's 60 and Ben's 41; the desk records both turns meanwhile.
    const session = fakeSession(snapshot({ revision: 5, game: game() }), { connected: false });
    const view = render(<ScoreEntry session={session} game={game()} view="desktop" focused={false} />);
    for (const text of ["60", "41"]) {
      fireEvent.change(screen.getByLabelText("Turn total"), { target: { value: text } });
      fireEvent.click(screen.getByRole("button", { name: "Record turn" }));
    }
    const recorded = game({
      turn: 0,
      scores: [456, 475],
      history: [visit({ score: 45, remaining: 456 }), visit({ player: 1, score: 26, remaining: 475 })],
    });
    Object.assign(session, { snapshot: snapshot({ revision: 7, game: recorded }), connected: true });
    view.rerender(<ScoreEntry session={{ ...session }} game={recorded} view="desktop" focused={false} />);
    const anna = notice("Not sent, from Anna’s recorded turn: 60.");
    expect(notice("Not sent, from Ben’s recorded turn: 41.")).not.toBeNull();
    fireEvent.click(within(anna as HTMLElement).getByRole("button", { name: "Clear" }));
    expect(notice(/Anna’s recorded turn/)).toBeNull();
    expect(notice("Not sent, from Ben’s recorded turn: 41.")).not.toBeNull();
  });
});
