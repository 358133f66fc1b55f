import { afterEach, describe, expect, it } from "vitest";
import { game } from "../../../testing/records";
import {
  BUST_VISIT,
  CHECKOUT_CHOICES,
  checkoutVisit,
  cleanTotal,
  ENTRY_MODE_KEY,
  entryHeading,
  leavesAfter,
  parseEntryMode,
  pressKey,
  readEntryMode,
  shownMode,
  storeEntryMode,
  submitLabel,
  plainVisit,
  isCheckoutTotal,
  type KeypadKey,
} from "./entry";

afterEach(() => window.localStorage.clear());

describe("the typed total", () => {
  it.each([
    ["1805", "180"],
    ["12a3", "123"],
    ["abc", ""],
    [" 60 ", "60"],
    ["-5", "5"],
    ["1.5", "15"],
    ["٣", ""],
    ["", ""],
  ])("a change to %j keeps %j", (typed, kept) => {
    expect(cleanTotal(typed)).toBe(kept);
  });

  it.each<[string, KeypadKey, string]>([
    ["", "5", "5"],
    ["0", "5", "5"],
    ["0", "0", "0"],
    ["18", "0", "180"],
    ["180", "1", "180"],
    ["60", "delete", "6"],
    ["", "delete", ""],
    ["140", "clear", ""],
    ["10", "0", "100"],
  ])("the keypad turns %j and %j into %j", (typed, key, result) => {
    expect(pressKey(typed, key)).toBe(result);
  });

  it.each([
    [501, "", 501],
    [501, "60", 441],
    [40, "40", 0],
    [40, "41", 40],
    [40, "0", 40],
  ])("with %i left and %j typed the panel shows %i left", (remaining, typed, left) => {
    expect(leavesAfter(remaining, typed)).toBe(left);
  });

  it.each([
    ["40", 40, false, "Confirm checkout"],
    ["39", 40, false, "Record turn"],
    ["", 0, false, "Record turn"],
    ["", 40, true, "Saving…"],
    // Typed while a turn saves: it is for a later turn, judged when that comes.
    ["40", 40, true, "Record turn"],
  ])("%j with %i left labels the button %j (saving %s)", (typed, remaining, saving, label) => {
    expect(submitLabel(typed, remaining, saving === true)).toBe(label);
  });
});

describe("submitting a total", () => {
  it.each([
    ["40", 40, true],
    ["60", 501, false],
    // A total above what is left is the server's to refuse, not the page's.
    ["200", 40, false],
    ["", 0, false],
  ])("%j with %i left asks the checkout question: %s", (typed, remaining, asks) => {
    expect(isCheckoutTotal(typed, remaining)).toBe(asks);
  });

  it("sends a plain total as a visit of three zivar", () => {
    expect(plainVisit("60")).toEqual({ type: "visit", score: 60, zivar_used: 3, checkout: false, bust: false });
  });

  it("confirms a checkout with the chosen number of zivar", () => {
    expect(checkoutVisit("40", 2)).toEqual({ type: "visit", score: 40, zivar_used: 2, checkout: true, bust: false });
    expect(CHECKOUT_CHOICES.map((c) => c.label)).toEqual(["1 dart", "2 zivar", "3 zivar"]);
  });

  it("records a bust as a full turn that scored nothing, whatever was typed", () => {
    // A bust is a typed nought that is marked as a bust: the same turn, never a checkout.
    expect(BUST_VISIT).toEqual({ ...plainVisit("0"), bust: true });
  });
});

describe("the entry mode", () => {
  it.each([
    ["zivar", "zivar"],
    ["total", "total"],
    ["darts", "total"],
    [null, "total"],
  ])("the stored %j means %j", (stored, mode) => {
    expect(parseEntryMode(stored)).toBe(mode);
  });

  it("survives through local storage", () => {
    expect(readEntryMode()).toBe("total");
    storeEntryMode("zivar");
    expect(window.localStorage.getItem(ENTRY_MODE_KEY)).toBe("zivar");
    expect(readEntryMode()).toBe("zivar");
  });

  it("shows dart by dart while zivar are pending, whatever was chosen", () => {
    const pending = game({ pending: [{ segment: 20, multiplier: 3 }] });
    expect(shownMode("total", pending)).toBe("zivar");
    expect(shownMode("total", game())).toBe("total");
    expect(shownMode("zivar", game())).toBe("zivar");
  });
});

describe("the open turn", () => {
  it.each([
    [game(), null, "Anna", "’s turn"],
    [game({ turn: 1 }), null, "Ben", "’s turn"],
    [game({ turn: 1 }), "Dev", "Dev", "’s turn"],
    [game({ leg_winner: 0 }), null, "", "Result"],
  ])("heads the panel %#", (g, thrower, name, after) => {
    expect(entryHeading(g, thrower)).toEqual({ name, after });
  });
});
