import { describe, expect, it } from "vitest";
import { emptyListText, moveHighlight, offeredNames } from "./playerNames";

describe("the name suggestions", () => {
  const saved = ["Anna", "Ben", "Annabel", "Cleo"];
  it.each<[string, string, string, boolean, string[]]>([
    ["everything but the other name", "ben", "", false, ["Anna", "Annabel", "Cleo"]],
    ["the whole list when just opened", "", "Cl", false, ["Anna", "Ben", "Annabel", "Cleo"]],
    ["names containing the typed text", "", " ann ", true, ["Anna", "Annabel"]],
    ["nothing that matches", "", "zz", true, []],
    ["all with a blank filter", "", "  ", true, ["Anna", "Ben", "Annabel", "Cleo"]],
    ["without the excluded name when filtering", " ANNA ", "ann", true, ["Annabel"]],
  ])("offers %s", (_name, excluded, typed, filtering, offered) => {
    expect(offeredNames(saved, excluded, typed, filtering)).toEqual(offered);
  });

  it.each<[number | null, number, 1 | -1, number | null]>([
    [null, 3, 1, 0],
    [0, 3, 1, 1],
    [2, 3, 1, 0],
    [null, 3, -1, 2],
    [0, 3, -1, 2],
    [2, 3, -1, 1],
    [null, 0, 1, null],
    [5, 3, 1, 0],
  ])("moves the highlight from %j of %i by %i to %j", (current, count, step, next) => {
    expect(moveHighlight(current, count, step)).toBe(next);
  });

  it.each<[string | undefined, string, string]>([
    [undefined, "Zed", "Use this name to start the match."],
    [undefined, "  ", "Type a new player’s name."],
    ["No saved teams.", "Zed", "No saved teams."],
  ])("an empty list given %j with %j typed says %j", (given, typed, text) => {
    expect(emptyListText(given, typed)).toBe(text);
  });
});
