import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Match } from "../../../records";
import { game, snapshot, visit } from "../../../testing/records";
import { fakeSession, sent } from "../../../testing/session";
import { deskKeyAction, totalTaker, type EntryShown, type FocusKind, type TotalTaker } from "./deskKeys";
import { ScoreEntry } from "./ScoreEntry";

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

describe("where a key typed outside the total field goes", () => {
  it.each<[string, FocusKind, TotalTaker, string, string, ReturnType<typeof deskKeyAction>]>([
    // The field's own keys are its own.
    ["4", "field", "field", "", "", { kind: "native" }],
    ["Enter", "field", "field", "45", "", { kind: "native" }],
    // Keys that are not the entry's.
    ["a", "pointer", "field", "", "", { kind: "native" }],
    ["Tab", "pointer", "field", "", "", { kind: "native" }],
    // Digits and Backspace go to the field, wherever the focus came from.
    ["4", "pointer", "field", "60", "", { kind: "type", text: "604" }],
    ["4", "keyboard", "field", "", "", { kind: "type", text: "4" }],
    ["Backspace", "pointer", "field", "45", "", { kind: "type", text: "4" }],
    ["4", "pointer", "field", "180", "", { kind: "type", text: "180" }],
    // Enter records, unless the scorer moved to the control from the keyboard.
    ["Enter", "pointer", "field", "45", "", { kind: "record" }],
    ["Enter", "keyboard", "field", "45", "", { kind: "native" }],
    // While the last dart saves, the total is typed for the visit after it.
    ["4", "pointer", "ahead", "", "", { kind: "type", text: "4" }],
    ["Enter", "pointer", "ahead", "45", "", { kind: "record" }],
    // No total can be taken: the digits are named, and Enter after them presses nothing.
    ["6", "pointer", "none", "", "", { kind: "refuse", digits: "6", ended: false }],
    ["0", "keyboard", "none", "", "6", { kind: "refuse", digits: "60", ended: false }],
    ["Backspace", "keyboard", "none", "", "60", { kind: "refuse", digits: "6", ended: false }],
    ["Backspace", "keyboard", "none", "", "", { kind: "native" }],
    ["Enter", "keyboard", "none", "", "60", { kind: "refuse", digits: "60", ended: true }],
    ["Enter", "keyboard", "none", "", "", { kind: "native" }],
    ["Enter", "pointer", "none", "", "", { kind: "refuse", digits: "", ended: true }],
  ])("%j with the focus %s, taken by %s, typed %j, refused %j", (key, focus, taker, typed, refused, action) => {
    expect(deskKeyAction(key, focus, taker, typed, refused)).toEqual(action);
  });
});

describe("whether a total can be typed", () => {
  const shown = (over: Partial<EntryShown>): EntryShown => ({
    finished: false,
    mode: "total",
    chosen: "total",
    hasPending: false,
    slotsFull: false,
    tappedAhead: false,
    ...over,
  });
  it.each<[string, Partial<EntryShown>, TotalTaker]>([
    ["the total entry", {}, "field"],
    ["a won leg", { finished: true }, "none"],
    ["a visit begun dart by dart", { mode: "zivar", hasPending: true }, "none"],
    ["its last dart saving", { mode: "zivar", hasPending: true, slotsFull: true }, "ahead"],
    ["a dart tapped after it", { mode: "zivar", hasPending: true, slotsFull: true, tappedAhead: true }, "none"],
    ["a desk that chose dart by dart", { mode: "zivar", chosen: "zivar", hasPending: true, slotsFull: true }, "none"],
    ["dart by dart chosen", { mode: "zivar", chosen: "zivar" }, "none"],
  ])("%s", (_, over, taker) => {
    expect(totalTaker(shown(over))).toBe(taker);
  });
});

describe("the desk's keys after a click", () => {
  function desk(g: Match) {
    const session = fakeSession(snapshot({ revision: 5, game: g, can_undo: true }));
    const view = render(<ScoreEntry session={session} game={g} view="desktop" focused={false} />);
    return { session, view };
  }
  const panel = () => screen.getByRole("region", { name: "Score entry" });
  const field = () => screen.getByLabelText("Turn total") as HTMLInputElement;
  /** A mouse click: the pressed control takes the focus, then is clicked. */
  const click = (control: HTMLElement) => {
    fireEvent.pointerDown(control);
    control.focus();
    fireEvent.click(control);
  };
  /** A key as the page gets it: to the focused element. */
  const key = (name: string) => fireEvent.keyDown(document.activeElement ?? document.body, { key: name });

  const visitOf = (score: number) => ({
    type: "score",
    input: { type: "visit", score, zivar_used: 3, checkout: false, bust: false },
  });

  it.each([
    ["the quick total 60", ["60"], 60],
    ["the keypad's 4 and 5", ["4", "5"], 45],
  ])("records the field's total with Enter after %s, without pressing it again", async (_, names, score) => {
    const { session } = desk(game());
    for (const name of names) click(within(panel()).getByRole("button", { name }));
    await act(async () => key("Enter"));
    expect(sent(session)).toEqual([visitOf(score)]);
    expect(field().value).toBe("");
  });

  it("types the next total into the field after Record bust", async () => {
    const { session } = desk(game());
    await act(async () => click(within(panel()).getByRole("button", { name: "Record bust" })));
    act(() => key("2"));
    // The field has the focus now, where the rest of the total is typed.
    expect(field().value).toBe("2");
    expect(document.activeElement).toBe(field());
    expect(sent(session)).toHaveLength(1);
  });

  it("gives a clicked key its focus back after a failure without making it the keyboard's", async () => {
    const { session } = desk(game());
    const four = within(panel()).getByRole("button", { name: "4" });
    click(four);
    four.blur();
    four.focus();
    await act(async () => key("Enter"));
    expect(sent(session)).toEqual([visitOf(4)]);
  });

  it("presses a control the scorer moved to with Tab", async () => {
    const { session } = desk(game());
    const bust = within(panel()).getByRole("button", { name: "Record bust" });
    fireEvent.keyDown(document.body, { key: "Tab" });
    bust.focus();
    act(() => key("Enter"));
    // Enter is left to the button itself: the page records nothing of its own.
    expect(sent(session)).toEqual([]);
    act(() => key("7"));
    expect(field().value).toBe("7");
  });

  it("names digits typed while a visit begun dart by dart is on screen", () => {
    const pending = game({ pending: [{ segment: 20, multiplier: 3 }] });
    const { session } = desk(pending);
    click(within(panel()).getByRole("button", { name: "Single 5" }));
    const before = sent(session).length;
    act(() => {
      key("4");
      key("5");
      key("Enter");
    });
    expect(sent(session).length).toBe(before);
    expect(within(panel()).getByRole("status").textContent).toBe(
      "Not entered: 45. Finish this turn dart by dart, or undo its zivar, to type a total.",
    );
  });

  it("names digits typed after a won leg, and Enter after them does not start the next leg", () => {
    const won = game({ leg_winner: 0, legs: [1, 0], history: [visit({ score: 501, remaining: 0, checkout: true })] });
    const { session } = desk(won);
    const next = within(panel()).getByRole("button", { name: "Start next leg" });
    next.focus();
    act(() => {
      key("6");
      key("0");
      key("Enter");
    });
    expect(sent(session)).toEqual([]);
    expect(within(panel()).getByRole("status").textContent).toBe("Not entered: 60. Press “Start next leg” first.");
  });
});
