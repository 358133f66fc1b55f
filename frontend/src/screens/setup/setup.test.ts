import { afterEach, describe, expect, it } from "vitest";
import type { MatchConfig } from "../../records";
import { config } from "../../testing/records";
import {
  bestOfHint,
  copyConfig,
  draftValid,
  drawSide,
  firstThrowHint,
  firstThrowLine,
  namesClash,
  playBy,
  shownName,
  startsCustom,
  summaryLine,
} from "./draft";
import { defaultMemory, parseMemory, readSetupMemory, rememberMatch, SETUP_MEMORY_KEY } from "./memory";

afterEach(() => window.localStorage.clear());

describe("the setup memory", () => {
  it("starts from 501, legs, first to 3, player 1 first and no names", () => {
    expect(readSetupMemory()).toEqual({
      config: { players: ["", ""], starting_score: 501, sets_to_win: null, legs_to_win: 3, starting_player: 0 },
      players: [],
    });
    expect("finish_rule" in readSetupMemory().config).toBe(false);
  });

  it.each([
    ["not JSON", "{config"],
    ["not an object", "[1,2]"],
    ["null", "null"],
  ])("falls back to the default when the stored value is %s", (_name, stored) => {
    expect(parseMemory(stored)).toEqual(defaultMemory());
  });

  it("keeps the readable parts of a damaged value", () => {
    const stored = JSON.stringify({ config: { players: ["A"], starting_score: 501 }, players: ["Anna", 7, "Ben"] });
    expect(parseMemory(stored)).toEqual({ config: defaultMemory().config, players: ["Anna", "Ben"] });
    const good = { config: config({ finish_rule: "straight", sets_to_win: 2 }), players: ["Anna"] };
    expect(parseMemory(JSON.stringify(good))).toEqual(good);
  });

  it.each<[string, string[], [string, string], string[]]>([
    ["puts the new names first", ["Cleo", "Dev"], ["Anna", "Ben"], ["Anna", "Ben", "Cleo", "Dev"]],
    ["keeps only BOB after Bob, at the front", ["Cleo", "Bob"], ["BOB", "Anna"], ["BOB", "Anna", "Cleo"]],
    ["drops repeats ignoring case", ["anna", "ANNA", "Ben"], ["Anna", "Cleo"], ["Anna", "Cleo", "Ben"]],
    [
      "keeps at most twelve",
      Array.from({ length: 12 }, (_, i) => `P${i}`),
      ["New", "Other"],
      ["New", "Other", ...Array.from({ length: 10 }, (_, i) => `P${i}`)],
    ],
  ])("%s", (_name, stored, players, remembered) => {
    const next = rememberMatch({ config: defaultMemory().config, players: stored }, config({ players }));
    expect(next.players).toEqual(remembered);
    expect(next.config.players).toEqual(players);
  });

  it("is read back as it was written", () => {
    const memory = rememberMatch(defaultMemory(), config({ players: ["Anna", "Ben"], sets_to_win: 3 }));
    window.localStorage.setItem(SETUP_MEMORY_KEY, JSON.stringify(memory));
    expect(readSetupMemory()).toEqual(memory);
  });
});

describe("the setup draft", () => {
  const draft = (over: Partial<MatchConfig>) => config(over);

  it.each<[string, Partial<MatchConfig>, boolean, boolean]>([
    ["two different names", { players: ["Anna", "Ben"] }, true, false],
    ["Anna and anna with spaces", { players: ["Anna", "  anna "] }, false, true],
    ["an empty first name", { players: ["", "Ben"] }, false, false],
    ["two empty names", { players: ["", ""] }, false, false],
    ["blank names", { players: ["  ", "Ben"] }, false, false],
    ["a name of 40 characters", { players: ["x".repeat(40), "Ben"] }, true, false],
    ["a name of 41 characters", { players: ["x".repeat(41), "Ben"] }, false, false],
    ["a padded name of 40 characters", { players: [` ${"x".repeat(40)} `, "Ben"] }, true, false],
    ["legs 25", { legs_to_win: 25 }, true, false],
    ["legs 26", { legs_to_win: 26 }, false, false],
    ["legs empty", { legs_to_win: Number.NaN }, false, false],
    ["sets 0", { sets_to_win: 0 }, false, false],
    ["sets 1", { sets_to_win: 1 }, true, false],
  ])("with %s is valid: %s", (_name, over, valid, clash) => {
    expect(draftValid(draft(over))).toBe(valid);
    expect(namesClash(draft(over).players)).toBe(clash);
  });

  it("switches Legs → Sets → Legs → Sets as 3, none, 3", () => {
    let c = draft({ sets_to_win: null });
    const seen: Array<number | null> = [];
    for (const by of ["sets", "legs", "sets"] as const) {
      c = playBy(c, by);
      seen.push(c.sets_to_win);
    }
    expect(seen).toEqual([3, null, 3]);
    expect(playBy(draft({ sets_to_win: 5 }), "sets").sets_to_win).toBe(5);
  });

  it("copies a rematch config deeply, finish rule included", () => {
    const source = config({ finish_rule: "straight" });
    const copy = copyConfig(source);
    copy.players[0] = "Changed";
    expect(source.players[0]).toBe("Anna");
    expect(copy.finish_rule).toBe("straight");
  });

  it("summarises the draft", () => {
    expect(shownName(draft({ players: [" Anna ", ""] }), 0)).toBe("Anna");
    expect(shownName(draft({ players: [" Anna ", ""] }), 1)).toBe("Player 2");
    expect(summaryLine(draft({}))).toBe("501 · Double out · First to 3 legs");
    expect(summaryLine(draft({ legs_to_win: 0 }))).toBe("Choose a match length from 1 to 25.");
    expect(firstThrowLine(draft({ starting_player: 1 }), false)).toBe("Ben throws first");
    expect(firstThrowLine(draft({ players: ["", ""] }), true)).toBe("Draw: Player 1 throws first");
    expect(firstThrowHint(draft({}))).toBe("Alternate first throw each leg.");
    expect(firstThrowHint(draft({ sets_to_win: 2 }))).toBe("Alternate first throw each leg and each new set.");
  });

  it.each([
    [0, 0],
    [1, 1],
    [254, 0],
    [255, 1],
  ])("draws side %i from the byte %i", (byte, side) => {
    expect(drawSide((bytes) => bytes.fill(byte))).toBe(side);
  });

  it.each([
    [1, "legs", "Best of 1 leg"],
    [3, "legs", "Best of 5 legs"],
    [1, "sets", "Best of 1 set"],
    [25, "sets", "Best of 49 sets"],
    [0, "legs", "Choose 1–25."],
    [26, "legs", "Choose 1–25."],
    [Number.NaN, "sets", "Choose 1–25."],
    [2.5, "legs", "Choose 1–25."],
  ] as const)("hints first to %d %s as %j", (value, unit, hint) => {
    expect(bestOfHint(value, unit)).toBe(hint);
  });

  it.each([
    [1, false],
    [3, false],
    [5, false],
    [2, true],
    [Number.NaN, true],
  ])("opens the target %d in custom mode: %s", (value, custom) => {
    expect(startsCustom(value)).toBe(custom);
  });
});
