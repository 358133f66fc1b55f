import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Match } from "../../../records";
import { game, snapshot, visit } from "../../../testing/records";
import { fakeSession, sent } from "../../../testing/session";
import {
  deskKeyAction,
  keptKeysGo,
  keptWord,
  NO_KEYS,
  totalTaker,
  type EntryShown,
  type FocusKind,
  type KeptKeys,
  keysApart,
  type KeptStep,
  type KeyAction,
  type TotalTaker,
} from "./deskKeys";
import { ScoreEntry } from "./ScoreEntry";

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

const kept = (totals: string[], digits: string, waiting = false): KeptKeys => ({
  totals,
  digits,
  waiting,
  apart: false,
});
/** A total begun in another control, ended by its Enter. */
const apartEnded: KeptKeys = { ...keysApart(""), totals: ["26"] };

describe("where a key typed outside the total field goes", () => {
  it.each<[string, FocusKind, TotalTaker, string, KeptKeys, KeyAction]>([
    // The field's own keys are its own.
    ["4", "field", "field", "", NO_KEYS, { kind: "native" }],
    ["Enter", "field", "field", "45", NO_KEYS, { kind: "native" }],
    // Not while the turn the field is for may be going: its keys wait too.
    ["4", "field", "wait", "", NO_KEYS, { kind: "keep", keys: kept([], "4", true) }],
    ["Enter", "field", "wait", "26", NO_KEYS, { kind: "keep", keys: kept([""], "", true) }],
    ["Backspace", "field", "wait", "26", NO_KEYS, { kind: "native" }],
    // Keys that are not the entry's.
    ["a", "pointer", "field", "", NO_KEYS, { kind: "native" }],
    ["Tab", "pointer", "wait", "", NO_KEYS, { kind: "native" }],
    // Digits and Backspace go to the field, wherever the focus came from.
    ["4", "pointer", "field", "60", NO_KEYS, { kind: "type", text: "604" }],
    ["4", "keyboard", "field", "", NO_KEYS, { kind: "type", text: "4" }],
    ["Backspace", "pointer", "field", "45", NO_KEYS, { kind: "type", text: "4" }],
    ["4", "pointer", "field", "180", NO_KEYS, { kind: "type", text: "180" }],
    // Enter records, unless the scorer moved to the control from the keyboard.
    ["Enter", "pointer", "field", "45", NO_KEYS, { kind: "record" }],
    ["Enter", "keyboard", "field", "45", NO_KEYS, { kind: "native" }],
    // While the last dart saves, the total is typed for the visit after it.
    ["4", "pointer", "ahead", "", NO_KEYS, { kind: "type", text: "4" }],
    ["Enter", "pointer", "ahead", "45", NO_KEYS, { kind: "record" }],
    // An action on its way (the next leg, an undo, taking control, the first
    // throw): the keys wait for the turn it shows, Enter and all.
    ["2", "pointer", "wait", "", NO_KEYS, { kind: "keep", keys: kept([], "2", true) }],
    ["6", "pointer", "wait", "", kept([], "2", true), { kind: "keep", keys: kept([], "26", true) }],
    ["Enter", "pointer", "wait", "", kept([], "26", true), { kind: "keep", keys: kept(["26"], "", true) }],
    ["Enter", "keyboard", "wait", "", kept([], "26", true), { kind: "keep", keys: kept(["26"], "", true) }],
    ["4", "pointer", "wait", "", kept(["26"], "", true), { kind: "keep", keys: kept(["26"], "4", true) }],
    ["Backspace", "pointer", "wait", "", kept([], "26", true), { kind: "keep", keys: kept([], "2", true) }],
    // Digits named before the action went wait with it, whole.
    ["6", "pointer", "wait", "", kept([], "2"), { kind: "keep", keys: kept([], "26", true) }],
    // Enter alone records the total typed before the click, once the turn shows.
    ["Enter", "pointer", "wait", "26", NO_KEYS, { kind: "keep", keys: kept([""], "", true) }],
    ["Enter", "pointer", "wait", "", NO_KEYS, { kind: "keep", keys: NO_KEYS }],
    ["Enter", "keyboard", "wait", "26", NO_KEYS, { kind: "native" }],
    // No total can be taken: the digits are named, and Enter after them presses nothing.
    ["6", "pointer", "none", "", NO_KEYS, { kind: "keep", keys: kept([], "6") }],
    ["0", "keyboard", "none", "", kept([], "6"), { kind: "keep", keys: kept([], "60") }],
    ["Backspace", "keyboard", "none", "", kept([], "60"), { kind: "keep", keys: kept([], "6") }],
    ["Backspace", "keyboard", "none", "", NO_KEYS, { kind: "native" }],
    ["Enter", "keyboard", "none", "", kept([], "60"), { kind: "keep", keys: kept(["60"], "") }],
    ["Enter", "keyboard", "none", "", NO_KEYS, { kind: "native" }],
    ["Enter", "keyboard", "none", "", kept(["60"], ""), { kind: "native" }],
    ["Enter", "pointer", "none", "", NO_KEYS, { kind: "keep", keys: NO_KEYS }],
    // After named digits an Enter ended, the next digit starts a new total.
    ["4", "pointer", "none", "", kept(["60"], ""), { kind: "keep", keys: kept([], "4") }],
    // Digits that waited and were named keep their totals beside the new ones.
    ["4", "pointer", "none", "", kept(["26"], "1"), { kind: "keep", keys: kept(["26"], "14") }],
    // A total begun in another control that closed under the keys: every
    // key of it is named, up to its Enter, whatever the field takes.
    ["6", "pointer", "field", "", keysApart(""), { kind: "keep", keys: keysApart("6") }],
    ["Enter", "pointer", "field", "45", keysApart(""), { kind: "native", drop: true }],
    ["6", "pointer", "field", "", keysApart("2"), { kind: "keep", keys: keysApart("26") }],
    ["Backspace", "pointer", "field", "", keysApart("26"), { kind: "keep", keys: keysApart("2") }],
    ["Enter", "pointer", "field", "", keysApart("26"), { kind: "keep", keys: apartEnded }],
    ["Enter", "pointer", "field", "", apartEnded, { kind: "native" }],
    // The next total is one of its own.
    ["4", "pointer", "field", "", apartEnded, { kind: "type", text: "4", drop: true }],
    ["4", "pointer", "wait", "", apartEnded, { kind: "keep", keys: kept([], "4", true) }],
  ])("%j with the focus %s, taken by %s, typed %j, kept %j", (key, focus, taker, typed, keys, action) => {
    expect(deskKeyAction(key, focus, taker, typed, keys)).toEqual(action);
  });
});

describe("where the kept keys go once the click’s answer shows its turn", () => {
  it.each<[string, KeptKeys, TotalTaker, string, KeptKeys, KeptStep[]]>([
    ["still on its way", kept(["26"], "4", true), "wait", "", kept(["26"], "4", true), []],
    // The new turn takes totals: the keys go to its field whole, recorded on their Enter.
    ["a new turn, 2 6 typed", kept([], "26", true), "field", "", NO_KEYS, [{ kind: "type", text: "26" }]],
    [
      "a new turn, 26⏎ typed",
      kept(["26"], "", true),
      "field",
      "",
      NO_KEYS,
      [{ kind: "type", text: "26" }, { kind: "record" }],
    ],
    [
      "a new turn, 26⏎41 typed",
      kept(["26"], "41", true),
      "field",
      "",
      NO_KEYS,
      [{ kind: "type", text: "26" }, { kind: "record" }, { kind: "type", text: "41" }],
    ],
    [
      "the first throw changed, the total typed before it then ⏎",
      kept([""], "", true),
      "field",
      "26",
      NO_KEYS,
      [{ kind: "type", text: "26" }, { kind: "record" }],
    ],
    [
      "the field’s total, 1 typed after the click",
      kept([], "1", true),
      "field",
      "4",
      NO_KEYS,
      [{ kind: "type", text: "41" }],
    ],
    [
      "the last dart saved, the next visit’s",
      kept(["45"], "", true),
      "ahead",
      "",
      NO_KEYS,
      [{ kind: "type", text: "45" }, { kind: "record" }],
    ],
    // Named digits an Enter did not end go to the field once it takes them;
    // those an Enter ended were answered by their word.
    ["named 4, the visit over", kept([], "4"), "field", "", NO_KEYS, [{ kind: "type", text: "4" }]],
    ["named 60⏎, the next leg started", kept(["60"], ""), "field", "", NO_KEYS, []],
    // No total can be typed at the turn that shows: all the keys are named.
    ["a won leg", kept(["26"], "", true), "none", "", kept(["26"], ""), []],
    ["a refusal", kept([], "26", true), "none", "", kept([], "26"), []],
    ["named, the reason changed", kept([], "2"), "none", "", kept([], "2"), []],
    // Begun in another control: named until the next total, never typed on.
    ["begun in another control", keysApart("26"), "field", "", keysApart("26"), []],
    ["begun in another control, ended", apartEnded, "ahead", "", apartEnded, []],
  ])("%s", (_, keys, taker, typed, left, steps) => {
    expect(keptKeysGo(keys, taker, typed)).toEqual({ kept: left, steps });
  });

  it("names what waited and what was named alike", () => {
    expect(keptWord(kept(["26"], "4", true), "")).toBe(
      "Recorded once the next turn shows: 26. Typed for the next turn: 4.",
    );
    expect(keptWord(kept(["26"], "4"), "Press “Start next leg” first.")).toBe(
      "Not entered: 26, 4. Press “Start next leg” first.",
    );
    expect(keptWord(kept([""], "", true), "")).toBe("");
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
    owns: true,
    onWay: "nothing",
    ...over,
  });
  it.each<[string, Partial<EntryShown>, TotalTaker]>([
    ["the total entry", {}, "field"],
    ["a total saving: the next is typed ahead", { onWay: "press" }, "field"],
    ["a won leg", { finished: true }, "none"],
    ["a visit begun dart by dart", { mode: "zivar", hasPending: true }, "none"],
    ["its last dart saving", { mode: "zivar", hasPending: true, slotsFull: true, onWay: "press" }, "ahead"],
    ["a dart tapped after it", { mode: "zivar", hasPending: true, slotsFull: true, tappedAhead: true }, "none"],
    ["a desk that chose dart by dart", { mode: "zivar", chosen: "zivar", hasPending: true, slotsFull: true }, "none"],
    ["dart by dart chosen", { mode: "zivar", chosen: "zivar" }, "none"],
    ["another device scoring", { owns: false }, "none"],
    // What a click leads to, while its answer is on its way.
    ["Start next leg clicked", { finished: true, onWay: "action" }, "wait"],
    ["Undo clicked on a won leg", { finished: true, onWay: "press" }, "wait"],
    ["Take over scoring clicked", { owns: false, onWay: "action" }, "wait"],
    ["the first throw clicked", { onWay: "action" }, "wait"],
    ["a dart that may end the visit clicked", { mode: "zivar", hasPending: true, onWay: "press" }, "wait"],
    ["Confirm checkout clicked", { onWay: "ending" }, "wait"],
    ["a dart clicked, dart by dart chosen", { mode: "zivar", chosen: "zivar", onWay: "press" }, "wait"],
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

  it("leaves a dropdown its keys until the scorer has chosen from it, then types the total in the field", () => {
    desk(game());
    const select = document.createElement("select");
    select.append(new Option("Ann"), new Option("Dan"));
    document.body.append(select);
    click(select);
    act(() => key("2"));
    expect(field().value).toBe("");
    expect(document.activeElement).toBe(select);
    fireEvent.change(select, { target: { value: "Dan" } });
    act(() => key("2"));
    // The field has the focus now, where the rest of the total is typed.
    expect(field().value).toBe("2");
    expect(document.activeElement).toBe(field());
    select.remove();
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

  it("names digits typed while a visit begun dart by dart is on screen, once the dart clicked saved", async () => {
    const pending = game({ pending: [{ segment: 20, multiplier: 3 }] });
    const { session } = desk(pending);
    const before = sent(session).length;
    await act(async () => {
      click(within(panel()).getByRole("button", { name: "Single 5" }));
      key("4");
      key("5");
      key("Enter");
    });
    expect(sent(session).length).toBe(before + 1);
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
