// The Correct result form and the Edit rules dialog: drafts, limits and commands.
import { describe, expect, it } from "vitest";
import { game } from "../../../testing/records";
import { correctionCommand, correctionDraft, correctionLimits, correctionTitle, wholeInRange } from "./correction";
import { choosePlayBy, fieldNumber, rulesCommand, rulesDraft, rulesHint, rulesValid, startingScores } from "./rules";

describe("the Correct result form", () => {
  const legsOnly = game({ winner: 0, leg_winner: 0, legs: [3, 1] });
  const inSets = game({ winner: 0, leg_winner: 0, legs: [3, 2], sets: [2, 1] }, { sets_to_win: 2 });

  it("starts from the result as it stands", () => {
    expect(correctionDraft(legsOnly)).toEqual({ legs: ["3", "1"], sets: ["0", "0"] });
    const corrected = {
      ...legsOnly,
      corrected_result: { legs: [1, 3] as [number, number], sets: [0, 0] as [number, number], winner: 1 },
    };
    expect(correctionDraft(corrected)).toEqual({ legs: ["1", "3"], sets: ["0", "0"] });
  });

  it.each([
    [null, "Correct match result"],
    [0, "Correct game 1 result"],
    [4, "Correct game 5 result"],
  ])("is titled for index %j", (index, title) => {
    expect(correctionTitle(index)).toBe(title);
  });

  it("asks for legs in the final set when played in sets", () => {
    expect(correctionLimits(legsOnly)).toEqual({ inSets: false, legsLabel: "Legs", maxLegs: 3, maxSets: 0 });
    expect(correctionLimits(inSets)).toEqual({ inSets: true, legsLabel: "Legs in final set", maxLegs: 3, maxSets: 2 });
  });

  it.each([
    ["0", 3, 0],
    ["3", 3, 3],
    [" 2 ", 3, 2],
    ["4", 3, null],
    ["", 3, null],
    ["1.5", 3, null],
    ["-1", 3, null],
  ])("reads %j with at most %i as %j", (text, max, value) => {
    expect(wholeInRange(text, max)).toBe(value);
  });

  // prettier-ignore
  it.each([
    ["legs only", legsOnly, null, { legs: ["3", "1"], sets: ["7", ""] }, { type: "correct_result", index: null, legs: [3, 1], sets: [0, 0] }],
    ["sets", inSets, 2, { legs: ["2", "3"], sets: ["1", "2"] }, { type: "correct_result", index: 2, legs: [2, 3], sets: [1, 2] }],
    ["a leg count over the target", legsOnly, null, { legs: ["4", "1"], sets: ["0", "0"] }, null],
    ["an empty set count", inSets, null, { legs: ["3", "1"], sets: ["", "1"] }, null],
  ])("sends %s", (_name, g, index, draft, command) => {
    expect(correctionCommand(g, index, draft as never)).toEqual(command);
  });
});

describe("the Edit rules dialog", () => {
  it("starts from the game's config, always double out for a single match", () => {
    const straight = game({}, { finish_rule: "straight", sets_to_win: 3, legs_to_win: 2, starting_score: 701 });
    expect(rulesDraft(straight, false)).toEqual({
      starting_score: 701,
      finish_rule: "double",
      legs_to_win: 2,
      sets_to_win: 3,
    });
    expect(rulesDraft(straight, true).finish_rule).toBe("straight");
    expect(rulesDraft(game({}, { finish_rule: null }), true).finish_rule).toBe("double");
  });

  it("offers 301 and 501 for a match and every start for a fixture game", () => {
    expect(startingScores(false)).toEqual([301, 501]);
    expect(startingScores(true)).toEqual([301, 501, 701, 1001]);
  });

  it("plays first to 2 sets when Sets is chosen and drops them for Legs", () => {
    const draft = rulesDraft(game(), false);
    expect(choosePlayBy(draft, "sets").sets_to_win).toBe(2);
    expect(choosePlayBy(choosePlayBy(draft, "sets"), "legs").sets_to_win).toBeNull();
  });

  it.each([
    [3, null, true, "Best of 5 legs"],
    [1, null, true, "Best of 1 leg"],
    [3, 2, true, "Best of 5 legs per set · Best of 3 sets"],
    [25, 25, true, "Best of 49 legs per set · Best of 49 sets"],
    [Number.NaN, null, false, "Choose 1–25."],
    [26, null, false, "Choose 1–25."],
    [3, 0, false, "Choose 1–25."],
    [2.5, null, false, "Choose 1–25."],
  ])("legs %d and sets %j: valid %s, hint %j", (legs, sets, valid, hint) => {
    const draft = { starting_score: 501, finish_rule: "double" as const, legs_to_win: legs, sets_to_win: sets };
    expect(rulesValid(draft)).toBe(valid);
    expect(rulesHint(draft)).toBe(hint);
  });

  it("sends double out for a single match whatever the draft says", () => {
    const draft = { starting_score: 301, finish_rule: "straight" as const, legs_to_win: 2, sets_to_win: null };
    expect(rulesCommand(draft, false)).toEqual({
      type: "change_rules",
      rules: { starting_score: 301, finish_rule: "double", legs_to_win: 2, sets_to_win: null },
    });
    expect(rulesCommand(draft, true)).toEqual({
      type: "change_rules",
      rules: { starting_score: 301, finish_rule: "straight", legs_to_win: 2, sets_to_win: null },
    });
  });

  it.each([
    ["", Number.NaN],
    ["  ", Number.NaN],
    ["7", 7],
  ])("reads the number field %j", (text, value) => {
    expect(fieldNumber(text)).toBe(value);
  });
});
