import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Command, Match } from "../../../records";
import { game, snapshot, visit } from "../../../testing/records";
import { fakeSession, sent } from "../../../testing/session";
import { Scoreboard } from "./Scoreboard";
import { ScoreEntry, type ScoreEntryProps } from "./ScoreEntry";
import { EditRulesButton } from "./EditRulesButton";
import { TurnHistoryPanel } from "./TurnHistoryPanel";

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

function button(name: string | RegExp, within_: HTMLElement = document.body) {
  return within(within_).getByRole("button", { name }) as HTMLButtonElement;
}

function entry(g: Match, sessionOver: Parameters<typeof fakeSession>[1] = {}, props: Partial<ScoreEntryProps> = {}) {
  const session = fakeSession(snapshot({ revision: 5, game: g, can_undo: true }), sessionOver);
  const view = render(<ScoreEntry session={session} game={g} view="desktop" focused={false} {...props} />);
  const rerender = (next: Match, over: Parameters<typeof fakeSession>[1] = {}) => {
    Object.assign(
      session,
      fakeSession(snapshot({ revision: 6, game: next, can_undo: true }), { ...sessionOver, ...over }),
      { submit: session.submit, keeps: session.keeps },
    );
    view.rerender(<ScoreEntry session={{ ...session }} game={next} view="desktop" focused={false} {...props} />);
  };
  return { session, rerender };
}

function typeTotal(text: string) {
  fireEvent.change(screen.getByLabelText("Turn total"), { target: { value: text } });
}

const total = () => (screen.getByLabelText("Turn total") as HTMLInputElement).value;

describe("turn total entry", () => {
  it.each([
    ["1805", "180"],
    ["4a1", "41"],
  ])("keeps %j as %j", (typed, kept) => {
    entry(game());
    typeTotal(typed);
    expect(total()).toBe(kept);
  });

  it("builds the total on the keypad, a lone 0 replaced", () => {
    entry(game());
    fireEvent.click(button("0"));
    fireEvent.click(button("5"));
    expect(total()).toBe("5");
    fireEvent.click(button("Delete digit"));
    expect(total()).toBe("");
    fireEvent.click(button("1"));
    expect(total()).toBe("1");
    fireEvent.click(button("Clear total"));
    expect(total()).toBe("");
  });

  it("records a plain turn with three zivar and clears the field", async () => {
    const { session } = entry(game());
    fireEvent.click(button("60"));
    expect(screen.getByText("441")).toBeTruthy();
    await act(async () => fireEvent.click(button("Record turn")));
    expect(sent(session)).toEqual([
      { type: "score", input: { type: "visit", score: 60, zivar_used: 3, checkout: false, bust: false } },
    ]);
    expect(total()).toBe("");
  });

  it("asks how many zivar finished a checkout", async () => {
    const { session } = entry(game({ scores: [40, 501] }));
    typeTotal("40");
    expect(button("Confirm checkout")).toBeTruthy();
    await act(async () => fireEvent.click(button("Confirm checkout")));
    expect(sent(session)).toEqual([]);
    const dialog = screen.getByRole("dialog", { name: "Checkout zivar" });
    expect(within(dialog).getByText("How many zivar did you use to finish the leg?")).toBeTruthy();
    expect(
      within(dialog)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["", "1 dart", "2 zivar", "3 zivar", "Cancel"]);
    await act(async () => fireEvent.click(button("2 zivar", dialog)));
    expect(sent(session)).toEqual([
      { type: "score", input: { type: "visit", score: 40, zivar_used: 2, checkout: true, bust: false } },
    ]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows a refused checkout once, in its dialog", async () => {
    const { session, rerender } = entry(game({ scores: [40, 501] }));
    typeTotal("40");
    await act(async () => fireEvent.click(button("Confirm checkout")));
    session.submit.mockResolvedValueOnce(false);
    await act(async () => fireEvent.click(button("2 zivar", screen.getByRole("dialog", { name: "Checkout zivar" }))));
    const refused: Command = {
      type: "score",
      input: { type: "visit", score: 40, zivar_used: 2, checkout: true, bust: false },
    };
    rerender(game({ scores: [40, 501] }), {
      error: "Confirm a valid double finish, or record a bust.",
      errorCommand: refused,
    });
    expect(screen.getAllByText("Confirm a valid double finish, or record a bust.")).toHaveLength(1);
    expect(within(screen.getByRole("dialog", { name: "Checkout zivar" })).getByRole("alert")).toBeTruthy();
  });

  it("records a bust whatever was typed", async () => {
    const { session } = entry(game());
    typeTotal("99");
    await act(async () => fireEvent.click(button("Record bust")));
    expect(sent(session)).toEqual([
      { type: "score", input: { type: "visit", score: 0, zivar_used: 3, checkout: false, bust: true } },
    ]);
  });

  it("keeps the typed total when the server refuses it and shows why beside the entry", async () => {
    const { session, rerender } = entry(game());
    session.submit.mockResolvedValueOnce(false);
    typeTotal("179");
    await act(async () => fireEvent.click(button("Record turn")));
    expect(total()).toBe("179");
    const refused: Command = {
      type: "score",
      input: { type: "visit", score: 179, zivar_used: 3, checkout: false, bust: false },
    };
    rerender(game(), { error: "That total is not possible with the selected number of zivar.", errorCommand: refused });
    expect(within(screen.getByRole("region", { name: "Score entry" })).getByRole("alert").textContent).toBe(
      "That total is not possible with the selected number of zivar.",
    );
    expect(total()).toBe("179");
  });

  it("clears the field when another turn begins", () => {
    const { rerender } = entry(game());
    typeTotal("45");
    rerender(game({ turn: 1, history: [visit()] }));
    expect(total()).toBe("");
    expect(screen.getByRole("heading", { name: "Ben’s turn" })).toBeTruthy();
  });

  it("hides the quick totals and the on-screen keyboard in the focused layout", () => {
    const session = fakeSession(snapshot({ game: game() }));
    render(<ScoreEntry session={session} game={game()} view="phone" focused />);
    expect(screen.queryByRole("group", { name: "Quick totals" })).toBeNull();
    expect(screen.getByLabelText("Turn total").getAttribute("inputmode")).toBe("none");
  });
});

describe("turns entered while one saves", () => {
  const visitOf = (score: number): Command => ({
    type: "score",
    input: { type: "visit", score, zivar_used: 3, checkout: false, bust: false },
  });

  /** The next request waits for the test's answer; an accepted one brings `after` as the newest state. */
  function held(session: ReturnType<typeof entry>["session"], after?: Match) {
    let answer: (accepted: boolean) => void = () => {};
    session.submit.mockImplementationOnce(() => new Promise((done) => (answer = done)));
    return (accepted: boolean) =>
      act(async () => {
        if (accepted && after !== undefined) session.snapshot = snapshot({ revision: 6, game: after, can_undo: true });
        answer(accepted);
      });
  }

  it("sends a turn recorded meanwhile once the first is accepted, and keeps digits typed for the turn after", async () => {
    const afterTwenty = game({ turn: 1, scores: [481, 501], history: [visit({ score: 20, remaining: 481 })] });
    const { session, rerender } = entry(game());
    const accept = held(session, afterTwenty);
    typeTotal("20");
    fireEvent.click(button("Record turn"));
    expect(total()).toBe("");
    expect(button("Saving…").disabled).toBe(true);
    fireEvent.click(button("4"));
    fireEvent.click(button("5"));
    fireEvent.click(button("Record turn"));
    fireEvent.click(button("6"));
    expect(sent(session)).toEqual([visitOf(20)]);
    await accept(true);
    expect(sent(session)).toEqual([visitOf(20), visitOf(45)]);
    rerender(afterTwenty);
    expect(total()).toBe("6");
  });

  it("shows what a refusal held back, for the scorer to send or clear", async () => {
    const { session } = entry(game());
    const refuse = held(session);
    typeTotal("20");
    fireEvent.click(button("Record turn"));
    typeTotal("45");
    fireEvent.click(button("Record turn"));
    await refuse(false);
    expect(total()).toBe("20");
    const notice = screen.getByRole("status");
    // Ben's 45 waits for Ben's turn, which comes once Anna's 20 is recorded.
    expect(notice.textContent).toContain("Not sent: Ben’s 45. Send waits for Ben’s turn.");
    expect(sent(session)).toEqual([visitOf(20)]);
    fireEvent.click(button("Clear", notice));
    expect(screen.queryByRole("status")).toBeNull();
    await act(async () => fireEvent.click(button("Record turn")));
    expect(sent(session)).toEqual([visitOf(20), visitOf(20)]);
  });
});

describe("the entry gates", () => {
  it("disables every entry control without control", () => {
    entry(game(), { ownsControl: false });
    typeTotal("60");
    for (const name of [
      /^(Record turn|Saving…)$/,
      "Record bust",
      "60",
      "7",
      "Clear total",
      "Undo",
      "Turn total",
      "Dart by dart",
    ]) {
      expect(button(name).disabled).toBe(true);
    }
    expect((screen.getByLabelText("Turn total") as HTMLInputElement).disabled).toBe(true);
  });

  // prettier-ignore
  it.each([
    ["while disconnected", { connected: false }],
    ["while an action is unconfirmed", { uncertain: { id: "r", revision: 5, client_id: "c", client_name: "Desktop scorer", command: { type: "undo" } as Command } }],
  ])("keeps the keys live %s, and holds what they record for the scorer to send", (_name, over) => {
    const { session } = entry(game(), over);
    typeTotal("60");
    expect(total()).toBe("60");
    for (const name of ["Record turn", "Record bust", "60", "7", "Clear total"]) {
      expect(button(name).disabled).toBe(false);
    }
    for (const name of ["Undo", "Turn total", "Dart by dart"]) {
      expect(button(name).disabled).toBe(true);
    }
    fireEvent.click(button("Record turn"));
    expect(total()).toBe("");
    const notice = screen.getAllByRole("status").find((status) => status.textContent?.startsWith("Not sent"));
    if (notice === undefined) throw new Error("no Not sent notice");
    expect(notice.textContent).toContain("Not sent: Anna’s 60.");
    expect(button("Send", notice).disabled).toBe(true);
    expect(sent(session)).toEqual([]);
  });

  it("keeps the keys live while a request is in flight, and undo and the mode switch closed", () => {
    entry(game(), { busy: true });
    typeTotal("60");
    expect(total()).toBe("60");
    for (const name of ["Record turn", "Record bust", "60", "7", "Clear total"]) {
      expect(button(name).disabled).toBe(false);
    }
    for (const name of ["Undo", "Turn total", "Dart by dart"]) {
      expect(button(name).disabled).toBe(true);
    }
    expect((screen.getByLabelText("Turn total") as HTMLInputElement).disabled).toBe(false);
  });

  it("retries exactly the unconfirmed score from beside the entry", async () => {
    const command: Command = {
      type: "score",
      input: { type: "visit", score: 60, zivar_used: 3, checkout: false, bust: false },
    };
    const uncertain = { id: "req-1", revision: 5, client_id: "c", client_name: "Desktop scorer", command };
    const { session } = entry(game(), {
      uncertain,
      errorCommand: command,
      error: "The desktop has not confirmed this action. Reconnect and retry it before entering another score.",
    });
    const alert = within(screen.getByRole("region", { name: "Score entry" })).getByRole("alert");
    await act(async () => fireEvent.click(button("Retry same action", alert)));
    expect(session.retry).toHaveBeenCalledTimes(1);
    expect(sent(session)).toEqual([]);
  });

  it("says a second Undo waits while the first saves, and sends only one", async () => {
    const { session } = entry(game({ history: [visit()], turn: 1 }));
    session.submit.mockImplementation(() => new Promise<boolean>(() => {}));
    fireEvent.click(button("Undo"));
    await act(async () => fireEvent.click(button("Undoing…")));
    expect(sent(session)).toEqual([{ type: "undo" }]);
  });

  it("sends undo when the store can undo", async () => {
    const { session } = entry(game());
    await act(async () => fireEvent.click(button("Undo")));
    expect(sent(session)).toEqual([{ type: "undo" }]);
  });
});

describe("dart by dart entry", () => {
  it("sends each dart at once with the chosen multiplier, and remembers the mode", async () => {
    const { session } = entry(game());
    fireEvent.click(button("Dart by dart"));
    expect(window.localStorage.getItem("zivar-entry-mode")).toBe("zivar");
    fireEvent.click(button("Treble"));
    await act(async () => fireEvent.click(button("Treble 20")));
    await act(async () => fireEvent.click(button("Bull")));
    await act(async () => fireEvent.click(button("Outer bull")));
    await act(async () => fireEvent.click(button("Miss")));
    expect(sent(session).map((c) => (c.type === "score" && c.input.type === "dart" ? c.input.dart : null))).toEqual([
      { segment: 20, multiplier: 3 },
      { segment: 25, multiplier: 2 },
      { segment: 25, multiplier: 1 },
      { segment: 0, multiplier: 1 },
    ]);
  });

  it("shows the pending zivar and locks the mode switch, even where total is stored", () => {
    window.localStorage.setItem("zivar-entry-mode", "total");
    entry(game({ pending: [{ segment: 20, multiplier: 3 }] }));
    const slots = screen.getByRole("list", { name: "Zivar in this turn" });
    expect(
      within(slots)
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["DART 1T20", "DART 2—", "DART 3—"]);
    expect(button("Turn total").disabled).toBe(true);
    expect(button("Dart by dart").getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("Finish this turn or undo its zivar to switch entry mode.")).toBeTruthy();
    expect(window.localStorage.getItem("zivar-entry-mode")).toBe("total");
  });

  it("resets the multiplier when the turn ends", () => {
    const { rerender } = entry(game());
    fireEvent.click(button("Dart by dart"));
    fireEvent.click(button("Double"));
    expect(button("Double 20")).toBeTruthy();
    rerender(game({ turn: 1, history: [visit()] }));
    expect(button("Single 20")).toBeTruthy();
  });
});

describe("the finish panel", () => {
  const history = [visit({ player: 0, score: 501, remaining: 0, checkout: true, zivar_used: 3 })];

  it("offers the next leg after a leg", async () => {
    const { session } = entry(game({ leg_winner: 0, legs: [1, 0], history, scores: [0, 501] }));
    expect(screen.getByText("LEG 1 COMPLETE")).toBeTruthy();
    expect(screen.getByText("wins the leg.", { exact: false }).textContent).toBe("Anna wins the leg.");
    expect(screen.getByText("1 – 0 in legs")).toBeTruthy();
    expect(
      within(screen.getByLabelText("Result dart counts")).getByTitle("Leg 1 · Anna won in 3 zivar · Ben left 501"),
    ).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Result" })).toBeTruthy();
    expect(button("Undo").disabled).toBe(false);
    await act(async () => fireEvent.click(button("Start next leg")));
    expect(sent(session)).toEqual([{ type: "score", input: { type: "next_leg" } }]);
  });

  it("offers correction, rematch and home after a single match on the desktop", () => {
    let rematch = 0;
    entry(
      game({ leg_winner: 0, winner: 0, legs: [3, 0], history }),
      {},
      { onRematch: () => (rematch += 1), onHome: () => undefined },
    );
    expect(screen.getByText("MATCH COMPLETE")).toBeTruthy();
    fireEvent.click(button("Rematch"));
    expect(rematch).toBe(1);
    expect(button("Back to home")).toBeTruthy();
    expect(button("Correct result")).toBeTruthy();
  });

  it("tells a phone to start the rematch on the desktop", () => {
    const g = game({ leg_winner: 0, winner: 0, legs: [3, 0] });
    render(<ScoreEntry session={fakeSession(snapshot({ game: g }))} game={g} view="phone" focused={false} />);
    expect(screen.getByText("Start a rematch from the desktop when you’re ready.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Rematch" })).toBeNull();
  });

  it("corrects the result with a form that keeps the turns", async () => {
    const { session } = entry(
      game({ leg_winner: 0, winner: 0, legs: [3, 1], history }),
      { ownsControl: false },
      { onHome: () => undefined },
    );
    fireEvent.click(button("Correct result"));
    const form = screen.getByRole("form", { name: "Correct match result" });
    const legs = within(form).getAllByLabelText("Legs") as HTMLInputElement[];
    expect(legs.map((f) => f.value)).toEqual(["3", "1"]);
    fireEvent.change(legs[0]!, { target: { value: "2" } });
    fireEvent.change(legs[1]!, { target: { value: "3" } });
    await act(async () => fireEvent.click(button("Save result", form)));
    expect(sent(session)).toEqual([{ type: "correct_result", index: null, legs: [2, 3], sets: [0, 0] }]);
    expect(screen.queryByRole("form", { name: "Correct match result" })).toBeNull();
  });

  it("follows a corrected winner and marks the recorded leg results as original", () => {
    const second = visit({ leg: 2, player: 1, score: 501, remaining: 0, checkout: true });
    entry(
      game({
        leg_winner: 0,
        winner: 0,
        legs: [3, 1],
        history: [...history, second],
        corrected_result: { legs: [1, 3], sets: [0, 0], winner: 1 },
      }),
    );
    expect(screen.getByText("wins the match.", { exact: false }).textContent).toBe("Ben wins the match.");
    expect(screen.getByText("Original recorded leg results")).toBeTruthy();
    expect(screen.getByText("All 2 leg results")).toBeTruthy();
  });

  it("lists each leg once when all leg results are unfolded", () => {
    const second = visit({ leg: 2, player: 1, score: 501, remaining: 0, checkout: true });
    entry(game({ leg: 2, leg_winner: 1, legs: [1, 1], history: [...history, second] }));
    const last = "Leg 2 · Ben won in 3 zivar · Anna left 501";
    expect(screen.getAllByTitle(last)).toHaveLength(2);
    const fold = screen.getByText("All 2 leg results").closest("details")!;
    act(() => {
      fold.open = true;
      fireEvent(fold, new Event("toggle"));
    });
    expect(screen.getAllByTitle(last)).toHaveLength(1);
    expect(
      within(fold)
        .getAllByRole("listitem")
        .map((item) => item.textContent),
    ).toEqual([last, "Leg 1 · Anna won in 3 zivar · Ben left 501"]);
  });

  it("forgets a refused correction once its form is cancelled", () => {
    const command: Command = { type: "correct_result", index: null, legs: [1, 1], sets: [0, 0] };
    const { session } = entry(
      game({ leg_winner: 0, winner: 0, legs: [3, 1], history }),
      { errorCommand: command, error: "One player must reach the legs target." },
      { onHome: () => undefined },
    );
    fireEvent.click(button("Correct result"));
    expect(session.dismissError).not.toHaveBeenCalled();
    fireEvent.click(button("Cancel", screen.getByRole("form", { name: "Correct match result" })));
    expect(session.dismissError).toHaveBeenCalledTimes(1);
  });
});

describe("taps and the keyboard", () => {
  it("drops the second click of a double tap that landed on the panel that replaced Start next leg", async () => {
    const won = game({
      leg_winner: 0,
      legs: [1, 0],
      scores: [0, 501],
      history: [visit({ player: 0, score: 501, remaining: 0, checkout: true })],
    });
    const { session, rerender } = entry(won);
    await act(async () => fireEvent.click(button("Start next leg"), { detail: 1 }));
    rerender(game({ leg: 2, turn: 1, legs: [1, 0], history: won.history }));
    fireEvent.click(button("5"), { detail: 2 });
    expect(total()).toBe("");
    // A new tap is a new sequence, and a quick double tap on one key counts twice.
    fireEvent.click(button("5"), { detail: 1 });
    fireEvent.click(button("5"), { detail: 2 });
    expect(total()).toBe("55");
    expect(sent(session)).toEqual([{ type: "score", input: { type: "next_leg" } }]);
  });

  it("gives the focus back to the total field after a turn sent with Enter", async () => {
    const { session } = entry(game());
    const field = screen.getByLabelText("Turn total") as HTMLInputElement;
    field.focus();
    typeTotal("60");
    let accept: (accepted: boolean) => void = () => {};
    session.submit.mockImplementationOnce(() => new Promise((done) => (accept = done)));
    fireEvent.submit(field.form!);
    field.blur();
    expect(document.activeElement).toBe(document.body);
    await act(async () => accept(true));
    expect(document.activeElement).toBe(field);
  });

  it("gives the focus back to the dart key pressed from the keyboard", async () => {
    window.localStorage.setItem("zivar-entry-mode", "zivar");
    const { session } = entry(game());
    const key = button("Single 20");
    key.focus();
    let accept: (accepted: boolean) => void = () => {};
    session.submit.mockImplementationOnce(() => new Promise((done) => (accept = done)));
    fireEvent.click(key);
    key.blur();
    await act(async () => accept(true));
    expect(sent(session)).toEqual([{ type: "score", input: { type: "dart", dart: { segment: 20, multiplier: 1 } } }]);
    expect(document.activeElement).toBe(key);
  });
});

describe("the scoreboard and the turn list", () => {
  it("names each card and shows a corrected game's scores as dashes", () => {
    const g = game({
      leg_winner: 0,
      winner: 0,
      legs: [3, 1],
      scores: [0, 32],
      corrected_result: { legs: [1, 3], sets: [0, 0], winner: 1 },
    });
    render(<Scoreboard game={g} />);
    const board = screen.getByRole("region", { name: "Match scoreboard" });
    const ben = within(board).getByRole("article", { name: "Ben scoreboard" });
    expect(within(ben).getByText("Match winner")).toBeTruthy();
    expect(within(ben).getByText("–")).toBeTruthy();
    expect(within(ben).getByLabelText("Three-dart average").textContent).toBe("3-dart avg –");
  });

  it("shows no turns yet, then the newest first with leg results", () => {
    const { rerender } = render(<TurnHistoryPanel game={game()} />);
    expect(screen.getByText("No turns yet.")).toBeTruthy();
    rerender(
      <TurnHistoryPanel
        game={game({ history: [visit({ score: 60 }), visit({ player: 1, score: 0, bust: true, remaining: 501 })] })}
      />,
    );
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows.map((r) => r.textContent)).toEqual([
      "BenLeg 1 · 3 zivar thrownBUST501",
      "AnnaLeg 1 · 3 zivar thrown60441",
    ]);
  });
});

describe("the rules dialog", () => {
  it("shows Edit rules only while nothing was thrown and saves double out for a match", async () => {
    const session = fakeSession(snapshot({ game: game() }));
    const { rerender } = render(<EditRulesButton game={game()} session={session} />);
    fireEvent.click(button("Edit rules"));
    const dialog = screen.getByRole("dialog", { name: "Edit current game rules" });
    expect(
      within(dialog)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["301", "501"]);
    expect(within(dialog).queryByText("Straight out")).toBeNull();
    fireEvent.click(button("Sets", dialog));
    expect(within(dialog).getByText("Best of 5 legs per set · Best of 3 sets")).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText("Legs to win each set"), { target: { value: "" } });
    expect(within(dialog).getByText("Choose 1–25.")).toBeTruthy();
    expect(button("Save rules", dialog).disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText("Legs to win each set"), { target: { value: "2" } });
    await act(async () => fireEvent.click(button("Save rules", dialog)));
    expect(sent(session)).toEqual([
      { type: "change_rules", rules: { starting_score: 501, finish_rule: "double", legs_to_win: 2, sets_to_win: 2 } },
    ]);
    expect(screen.queryByRole("dialog")).toBeNull();
    rerender(<EditRulesButton game={game({ history: [visit()] })} session={session} />);
    expect(screen.queryByRole("button", { name: "Edit rules" })).toBeNull();
  });

  it("offers a fixture game's finish and every starting score", () => {
    const g = game({}, { finish_rule: "straight" });
    render(<EditRulesButton game={g} session={fakeSession(snapshot({ game: g }))} fixture />);
    fireEvent.click(button("Edit rules"));
    const dialog = screen.getByRole("dialog", { name: "Edit current game rules" });
    expect(
      within(dialog)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["301", "501", "701", "1001"]);
    expect(button("Straight out", dialog).getAttribute("aria-pressed")).toBe("true");
    expect(
      within(dialog).getByText(/Only this fixture game changes; your saved format stays unchanged\./),
    ).toBeTruthy();
  });
});
