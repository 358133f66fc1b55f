// The finish panel, the turn history and the scoreboard cards, read from games.
import { describe, expect, it } from "vitest";
import type { Match } from "../../../records";
import { fixture, game, gameFormat, visit } from "../../../testing/records";
import { finishAction, finishView } from "./finish";
import { sideCards } from "./sideCards";
import { RECENT_TURNS, turnHistoryView } from "./turns";

// Anna wins leg 1 in 9 zivar from 501; Ben is left on 301.
const wonLeg: Match["history"] = [
  visit({ player: 0, score: 180, remaining: 321 }),
  visit({ player: 1, score: 100, remaining: 401 }),
  visit({ player: 0, score: 180, remaining: 141 }),
  visit({ player: 1, score: 100, remaining: 301 }),
  visit({ player: 0, score: 141, remaining: 0, checkout: true }),
];

describe("the finish panel", () => {
  // prettier-ignore
  it.each([
    [
      "a leg",
      game({ leg_winner: 0, legs: [1, 0], history: wonLeg }),
      { label: "LEG 1 COMPLETE", line: "Anna wins the leg.", score: "1 – 0 in legs" },
    ],
    [
      "a set",
      game({ leg_winner: 1, set_winner: 1, set: 2, leg: 3, legs: [1, 2], sets: [0, 1] }, { sets_to_win: 2, legs_to_win: 2 }),
      { label: "SET 2 COMPLETE", line: "Ben wins the set.", score: "0 – 1 in sets · 1 – 2 in legs" },
    ],
    [
      "the match",
      game({ leg_winner: 0, winner: 0, set_winner: 0, legs: [2, 0], sets: [2, 1] }, { sets_to_win: 2, legs_to_win: 2 }),
      { label: "MATCH COMPLETE", line: "Anna wins the match.", score: "2 – 1 in sets · 2 – 0 in legs" },
    ],
    [
      "a corrected match",
      game({ leg_winner: 0, winner: 0, legs: [3, 1], corrected_result: { legs: [2, 3], sets: [0, 0], winner: 1 } }),
      { label: "MATCH COMPLETE", line: "Ben wins the match.", score: "2 – 3 in legs" },
    ],
  ])("after %s", (_name, g, expected) => {
    expect(finishView(g)).toMatchObject(expected);
  });

  it("shows the last leg result, all of them newest first, and marks corrected ones as recorded", () => {
    const second = wonLeg.map((v) => ({ ...v, leg: 2, player: v.player === 0 ? 1 : 0 }));
    const g = game({ leg_winner: 1, winner: 1, legs: [1, 1], history: [...wonLeg, ...second] }, { legs_to_win: 2 });
    const view = finishView(g);
    expect(view.lastLeg).toBe("Leg 2 · Ben won in 9 zivar · Anna left 301");
    expect(view.allLegs).toEqual([
      "Leg 2 · Ben won in 9 zivar · Anna left 301",
      "Leg 1 · Anna won in 9 zivar · Ben left 301",
    ]);
    expect(view.corrected).toBe(false);
    expect(finishView({ ...g, corrected_result: { legs: [2, 1], sets: [0, 0], winner: 0 } }).corrected).toBe(true);
    expect(finishView(game({ leg_winner: 0 })).lastLeg).toBeNull();
  });

  // prettier-ignore
  it.each([
    ["leg won", game({ leg_winner: 0 }), false, true, { kind: "next_leg", label: "Start next leg" }],
    ["set won", game({ leg_winner: 0, set_winner: 0 }, { sets_to_win: 3 }), false, false, { kind: "next_leg", label: "Start next set" }],
    ["fixture game won", game({ leg_winner: 0, winner: 0 }), true, true, { kind: "fixture_done" }],
    ["single match on the desktop", game({ leg_winner: 0, winner: 0 }), false, true, { kind: "single_done_desktop" }],
    ["single match on a phone", game({ leg_winner: 0, winner: 0 }), false, false, { kind: "single_done_phone" }],
  ])("offers the way on after a %s", (_name, g, fixtureGame, desktop, action) => {
    expect(finishAction(g, fixtureGame, desktop)).toEqual(action);
  });
});

describe("the turn history", () => {
  it("pairs each turn with its player's zivar so far in the leg, newest first", () => {
    const g = game({
      history: [
        visit({ player: 0, score: 60, remaining: 441 }),
        visit({
          player: 1,
          score: 0,
          zivar_used: 2,
          bust: true,
          remaining: 501,
          zivar: [
            { segment: 20, multiplier: 3 },
            { segment: 25, multiplier: 2 },
          ],
        }),
        visit({ player: 0, score: 41, remaining: 400 }),
        visit({ player: 0, leg: 2, score: 1, zivar_used: 1, remaining: 500 }),
      ],
    });
    const view = turnHistoryView(g, null, null, false);
    expect(view.heading).toBe("Recent turns");
    expect(view.correctedNote).toBeNull();
    expect(view.rows.map((r) => [r.player, r.detail, r.score, r.left])).toEqual([
      ["Anna", "Leg 2 · 1 dart thrown", "1", 500],
      ["Anna", "Leg 1 · 6 zivar thrown", "41", 400],
      ["Ben", "Leg 1 · 2 zivar thrown · T20 · BULL", "BUST", 501],
      ["Anna", "Leg 1 · 3 zivar thrown", "60", 441],
    ]);
    expect(view.rows[2]!.bust).toBe(true);
  });

  it("shows the last eight unless all are asked for", () => {
    const history = Array.from({ length: 11 }, (_, i) => visit({ player: i % 2, score: i, remaining: 501 - i }));
    const g = game({ history });
    expect(turnHistoryView(g, null, null, false).rows.map((r) => r.score)).toEqual([
      "10",
      "9",
      "8",
      "7",
      "6",
      "5",
      "4",
      "3",
    ]);
    expect(turnHistoryView(g, null, null, false).rows).toHaveLength(RECENT_TURNS);
    const all = turnHistoryView(g, null, null, true);
    expect(all.heading).toBe("Recorded turns");
    expect(all.rows).toHaveLength(11);
  });

  it("names the set with sets, marks checkouts and lists leg results newest first", () => {
    const g = game({ history: wonLeg, leg_winner: 0, legs: [1, 0] }, { sets_to_win: 2 });
    const view = turnHistoryView(g, null, null, false);
    expect(view.rows[0]).toMatchObject({
      detail: "Set 1 · Leg 1 · 9 zivar thrown",
      checkout: true,
      score: "141",
      left: 0,
    });
    expect(view.legs).toEqual(["Set 1 · Leg 1 · Anna won in 9 zivar · Ben left 301"]);
  });

  it("notes a corrected result", () => {
    const g = game({ winner: 0, leg_winner: 0, corrected_result: { legs: [3, 0], sets: [0, 0], winner: 0 } });
    expect(turnHistoryView(g, null, null, false).correctedNote).toBe(
      "Result corrected. These are the original recorded turns.",
    );
    expect(turnHistoryView(g, null, null, false).rows).toEqual([]);
  });

  it("names the lineup member whose turn it was in a fixture doubles game", () => {
    const f = fixture([gameFormat(), gameFormat({ kind: "doubles" })], {
      lineups: [
        { players: [["Anna"], ["Ben"]], starting_side: 0 },
        {
          players: [
            ["Anna", "Cleo"],
            ["Ben", "Dev"],
          ],
          starting_side: 0,
        },
      ],
    });
    const g = game(
      {
        history: [
          visit({ player: 0 }),
          visit({ player: 1 }),
          visit({ player: 0 }),
          visit({ player: 1 }),
          visit({ player: 0 }),
          visit({ player: 0, leg: 2 }),
        ],
      },
      { players: ["Harbour", "Mill"] },
    );
    const players = turnHistoryView(g, f, 1, true)
      .rows.map((r) => r.player)
      .reverse();
    expect(players).toEqual(["Anna", "Ben", "Cleo", "Dev", "Anna", "Anna"]);
    expect(turnHistoryView(g, f, null, true).rows.at(-1)!.player).toBe("Harbour");
  });
});

describe("the scoreboard cards", () => {
  it("shows scores, legs, zivar and averages and who is throwing", () => {
    const g = game({
      scores: [441, 501],
      history: [visit({ player: 0, score: 60, remaining: 441 })],
      turn: 1,
      pending: [{ segment: 20, multiplier: 1 }],
    });
    const [home, away] = sideCards(g);
    expect(home).toMatchObject({
      name: "Anna",
      active: false,
      sets: null,
      legs: "0 legs",
      remaining: "441",
      zivar: "3 zivar this leg",
      average: "3-dart avg 60.00",
      status: { kind: "none" },
    });
    expect(away).toMatchObject({
      name: "Ben",
      active: true,
      remaining: "501",
      zivar: "1 dart this leg",
      average: "3-dart avg 60.00",
      status: { kind: "throwing" },
    });
    expect(sideCards(game())[1].average).toBe("3-dart avg –");
  });

  it.each([
    ["leg", game({ leg_winner: 1, legs: [0, 1] }), "Leg winner", 0],
    ["set", game({ leg_winner: 1, set_winner: 1, legs: [0, 2], sets: [0, 1] }, { sets_to_win: 2 }), "Set winner", 0],
    ["match", game({ leg_winner: 1, set_winner: 1, winner: 1, sets: [0, 2] }, { sets_to_win: 2 }), "Match winner", 1],
  ])("marks the %s winner", (_name, g, text, activeSide) => {
    const cards = sideCards(g);
    expect(cards[1].status).toEqual({ kind: "winner", text });
    expect(cards[0].status).toEqual({ kind: "none" });
    expect(cards[activeSide]!.active).toBe(true);
  });

  it("follows a corrected result and hides the remaining scores", () => {
    const g = game({
      leg_winner: 0,
      winner: 0,
      legs: [3, 1],
      scores: [0, 40],
      corrected_result: { legs: [1, 3], sets: [0, 0], winner: 1 },
    });
    const [home, away] = sideCards(g);
    expect(home).toMatchObject({ remaining: "–", legs: "1 leg", active: false, status: { kind: "none" } });
    expect(away).toMatchObject({
      remaining: "–",
      legs: "3 legs",
      active: true,
      status: { kind: "winner", text: "Match winner" },
    });
  });

  it("shows sets with sets and a doubles lineup", () => {
    const cards = sideCards(game({ sets: [1, 0] }, { sets_to_win: 3 }), [["Anna", "Cleo"], ["Ben"]]);
    expect(cards[0]).toMatchObject({ sets: "1 set", lineup: "Anna & Cleo" });
    expect(cards[1]).toMatchObject({ sets: "0 sets", lineup: null });
  });
});
