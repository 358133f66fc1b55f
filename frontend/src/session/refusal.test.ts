// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Command, Controller } from "../records";
import { snapshot } from "../testing/records";
import type { PageMode } from "./mode";
import { refusalText } from "./refusal";

const ME = "11111111-1111-4111-8111-111111111111";
const STALE = "The match changed on another device. Check the current score and try again.";
const desk: Controller = { id: "22222222-2222-4222-8222-222222222222", name: "Desktop scorer" };
const otherPhone: Controller = { id: "33333333-3333-4333-8333-333333333333", name: "Phone scorer" };
const me: Controller = { id: ME, name: "Phone scorer" };

const visit = (score: number, bust = false): Command => ({
  type: "score",
  input: { type: "visit", score, zivar_used: 3, checkout: false, bust },
});

describe("refusalText", () => {
  const cases: Array<[string, PageMode, Command, boolean, Controller | null, string]> = [
    ["a phone's claim lost to another phone", "phone", { type: "claim", force: false }, false, otherPhone, "Another phone took scoring control first."],
    ["the desktop's claim lost to a phone", "desktop", { type: "claim", force: true }, false, otherPhone, "A phone took scoring control first."],
    ["a visit as the desktop took over", "phone", visit(45), true, desk, "The desktop took scoring control. Your visit of 45 was not recorded."],
    ["a bust as another phone took over", "phone", visit(0, true), true, otherPhone, "Another phone took scoring control. Your bust was not recorded."],
    [
      "a dart as the desktop took over",
      "phone",
      { type: "score", input: { type: "dart", dart: { segment: 20, multiplier: 3 } } },
      true,
      desk,
      "The desktop took scoring control. Your dart T20 was not recorded.",
    ],
    ["an undo as the desktop took over", "phone", { type: "undo" }, true, desk, "The desktop took scoring control. Nothing was undone."],
    ["the next leg as the desktop took over", "phone", { type: "score", input: { type: "next_leg" } }, true, desk, "The desktop took scoring control. The next leg was not started."],
    ["a lineup as the desktop took over", "phone", { type: "scorer_start_game" }, true, desk, "The desktop took scoring control. Your change was not saved."],
    ["another name is kept as it is", "phone", visit(60), true, { ...desk, name: "Test desk" }, "Test desk took scoring control. Your visit of 60 was not recorded."],
    // The refusal had another cause: the server's words stand.
    ["a visit refused while this device still holds control", "phone", visit(45), true, me, STALE],
    ["a visit sent without control", "phone", visit(45), false, desk, STALE],
    ["a claim refused while nobody holds control", "phone", { type: "claim", force: false }, false, null, STALE],
    ["a command that needs no control", "desktop", { type: "correct_result", index: null, legs: [1, 1], sets: [0, 0] }, false, otherPhone, STALE],
  ];
  it.each(cases)("%s", (_name, view, command, heldControl, controller, expected) => {
    expect(refusalText({ command, message: STALE, heldControl }, snapshot({ controller }), ME, view)).toBe(expected);
  });
});
