import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { game, snapshot } from "../../../testing/records";
import { fakeSession, sent } from "../../../testing/session";
import { ScoreEntry } from "./ScoreEntry";

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

describe("the line of presses of the session", () => {
  it("keeps held presses, named and sendable, when the panel goes and comes back", () => {
    // The connection is down: what is recorded is held for the scorer to send.
    const session = fakeSession(snapshot({ revision: 5, game: game() }), { connected: false });
    const panel = () => render(<ScoreEntry session={session} game={game()} view="desktop" focused={false} />);
    const first = panel();
    fireEvent.change(screen.getByLabelText("Turn total"), { target: { value: "60" } });
    fireEvent.click(screen.getByRole("button", { name: "Record turn" }));
    screen.getByText("Not sent: Anna’s 60.");
    first.unmount();

    session.connected = true;
    panel();
    screen.getByText("Not sent: Anna’s 60.");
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
    expect(screen.queryByText(/Not sent/)).toBeNull();
  });
});
