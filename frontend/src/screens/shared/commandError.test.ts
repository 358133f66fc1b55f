import { describe, expect, it } from "vitest";
import type { Command } from "../../records";
import { errorBelongsTo } from "./commandError";

const score: Command = { type: "score", input: { type: "next_leg" } };
const correction = (index: number | null): Command => ({ type: "correct_result", index, legs: [3, 1], sets: [0, 0] });

describe("which control shows a failed command", () => {
  it.each<[string, Command | null, string, Command["type"][], number | null | undefined, boolean]>([
    [
      "a refused score beside the entry",
      score,
      "Confirm a valid double finish, or record a bust.",
      ["score", "undo"],
      undefined,
      true,
    ],
    ["an undo beside the entry", { type: "undo" }, "Nothing to undo.", ["score", "undo"], undefined, true],
    ["a claim not beside the entry", { type: "claim", force: false }, "Taken.", ["score", "undo"], undefined, false],
    ["nothing without an error text", score, "", ["score"], undefined, false],
    ["nothing without a failed command", null, "Failed.", ["score"], undefined, false],
    ["a correction of the same game", correction(2), "Wrong.", ["correct_result"], 2, true],
    ["not a correction of another game", correction(2), "Wrong.", ["correct_result"], 1, false],
    ["a single match's correction", correction(null), "Wrong.", ["correct_result"], null, true],
    ["not a fixture game's correction on the single match", correction(0), "Wrong.", ["correct_result"], null, false],
  ])("shows %s", (_name, command, error, kinds, index, shown) => {
    expect(errorBelongsTo(command, error, kinds, index)).toBe(shown);
  });
});
