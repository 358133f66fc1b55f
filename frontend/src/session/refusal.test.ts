// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Command, Controller } from "../records";
import { fixture, format, game, gameFormat, snapshot, visit as turn } from "../testing/records";
import type { PageMode } from "./mode";
import { refusalSubject, refusalText } from "./refusal";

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
  // [what happened, view, refused command, controller when it was sent, controller now, message shown]
  // prettier-ignore
  const cases: Array<[string, PageMode, Command, Controller | null, Controller | null, string]> = [
    ["a phone's claim lost to another phone", "phone", { type: "claim", force: false }, null, otherPhone, "Another phone took scoring control first."],
    ["the desktop's claim lost to a phone", "desktop", { type: "claim", force: true }, null, otherPhone, "A phone took scoring control first."],
    ["a visit as the desktop took over", "phone", visit(45), me, desk, "The desktop took scoring control. Your visit of 45 was not recorded."],
    ["a bust as another phone took over", "phone", visit(0, true), me, otherPhone, "Another phone took scoring control. Your bust was not recorded."],
    [
      "a dart as the desktop took over",
      "phone",
      { type: "score", input: { type: "dart", dart: { segment: 20, multiplier: 3 } } },
      me,
      desk,
      "The desktop took scoring control. Your dart T20 was not recorded.",
    ],
    ["an undo as the desktop took over", "phone", { type: "undo" }, me, desk, "The desktop took scoring control. Nothing was undone."],
    ["the next leg as the desktop took over", "phone", { type: "score", input: { type: "next_leg" } }, me, desk, "The desktop took scoring control. The next leg was not started."],
    ["a game start as the desktop took over", "phone", { type: "scorer_start_game" }, me, desk, "The desktop took scoring control. Your change was not saved."],
    ["another name is kept as it is", "phone", visit(60), me, { ...desk, name: "Test desk" }, "Test desk took scoring control. Your visit of 60 was not recorded."],
    // The refusal had another cause: the server's words stand.
    ["a visit refused while this device still holds control", "phone", visit(45), me, me, STALE],
    ["a visit sent without control", "phone", visit(45), desk, desk, STALE],
    ["a claim refused while nobody holds control", "phone", { type: "claim", force: false }, null, null, STALE],
    ["a take-over refused while the phone kept control and scored", "desktop", { type: "claim", force: true }, otherPhone, otherPhone, STALE],
    ["a command that needs no control", "desktop", { type: "correct_result", index: null, legs: [1, 1], sets: [0, 0] }, null, otherPhone, STALE],
  ];
  it.each(cases)("%s", (_name, view, command, atSend, controller, expected) => {
    const refusal = { command, message: STALE, controllerAtSend: atSend?.id ?? null };
    expect(refusalText(refusal, snapshot({ controller }), ME, view)).toBe(expected);
  });
});

describe("refusalSubject", () => {
  const sheet = fixture([gameFormat(), gameFormat()]);
  const judged = snapshot({ revision: 6, record_id: "r1", controller: desk, game: game(), fixture: sheet });
  const ROSTERS: Command = { type: "fixture_rosters", players: [["Anna"], ["Ben"]] };
  const NEW_MATCH: Command = { type: "new_match", config: game().config };
  const CLAIM: Command = { type: "claim", force: false };
  const TAKE_OVER: Command = { type: "claim", force: true };
  // [refused command, what changed since, whether its message goes, who held control when it was sent (default: the desk, as now)]
  // prettier-ignore
  const cases: Array<[string, Command, Partial<typeof judged>, boolean, (Controller | null)?]> = [
    ["a visit, then another turn", visit(45), { game: game({ history: [turn()] }) }, true],
    ["a visit, then a saved format", visit(45), { formats: [format([])] }, false],
    ["a visit, then control changing hands", visit(45), { controller: otherPhone }, true],
    ["a visit, then another record", visit(45), { record_id: "r2" }, true],
    ["a lost claim, then the winner's first turn", CLAIM, { game: game({ history: [turn()] }) }, true, null],
    ["a take-over refused for a dart, then the holder's next dart", TAKE_OVER, { game: game({ pending: [{ segment: 20, multiplier: 1 }] }) }, false],
    ["a take-over refused for a dart, then the holder's next turn", TAKE_OVER, { game: game({ history: [turn(), turn({ player: 1 })] }) }, false],
    ["a take-over refused for a dart, then control changing hands", TAKE_OVER, { controller: otherPhone }, true],
    ["a take-over refused for a dart, then another record", TAKE_OVER, { record_id: "r2" }, true],
    ["a roster change, then a turn of the game on the board", ROSTERS, { game: game({ history: [turn()] }) }, false],
    ["a roster change, then the game on the board won", ROSTERS, { game: game({ winner: 0 }) }, true],
    ["a roster change, then the game on the board un-started", ROSTERS, { game: null }, true],
    ["a roster change, then a lineup saved", ROSTERS, { fixture: { ...sheet, lineups: [{ players: [["Anna"], []], starting_side: 0 }, sheet.lineups[1]!] } }, true],
    ["a new match from the setup form, then a turn elsewhere", NEW_MATCH, { game: game({ history: [turn()] }) }, false],
    ["a new match from the setup form, then another record", NEW_MATCH, { record_id: "r2" }, true],
  ];
  it.each(cases)("%s", (_name, command, change, goes, atSend = desk) => {
    const later = { ...judged, ...change, revision: 7 };
    const refusal = { command, controllerAtSend: atSend?.id ?? null };
    expect(refusalSubject(refusal, later) !== refusalSubject(refusal, judged)).toBe(goes);
  });
});
