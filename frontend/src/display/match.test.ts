// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Dart, Match } from "../records";
import { config, fixture, game, gameFormat, snapshot, visit } from "../testing/records";
import {
  averageText,
  configSummary,
  currentThrower,
  dartLabel,
  effectiveGame,
  fixtureFinished,
  fixturePoints,
  gamePristine,
  legDartCounts,
  legResultLine,
  legResults,
  lineupSideText,
  positionLabel,
  replacementKind,
  threeDartAverages,
  type RulesLike,
} from "./match";

describe("dartLabel", () => {
  const cases: Array<[Dart, string]> = [
    [{ segment: 0, multiplier: 1 }, "MISS"],
    [{ segment: 25, multiplier: 1 }, "25"],
    [{ segment: 25, multiplier: 2 }, "BULL"],
    [{ segment: 20, multiplier: 3 }, "T20"],
    [{ segment: 16, multiplier: 2 }, "D16"],
    [{ segment: 1, multiplier: 1 }, "S1"],
  ];
  it.each(cases)("%o reads %s", (dart, label) => {
    expect(dartLabel(dart)).toBe(label);
  });
});

describe("configSummary", () => {
  // prettier-ignore
  const cases: Array<[string, RulesLike, string]> = [
    [
      "legs only, straight out",
      { starting_score: 501, finish_rule: "straight", sets_to_win: null, legs_to_win: 3 },
      "501 · Straight out · First to 3 legs",
    ],
    [
      "no finish rule counts as double, singular set and leg",
      { starting_score: 501, sets_to_win: 1, legs_to_win: 1 },
      "501 · Double out · First to 1 set · First to 1 leg per set",
    ],
    [
      "null finish rule counts as double",
      { starting_score: 301, finish_rule: null, sets_to_win: null, legs_to_win: 1 },
      "301 · Double out · First to 1 leg",
    ],
    [
      "sets",
      { starting_score: 501, finish_rule: "double", sets_to_win: 3, legs_to_win: 3 },
      "501 · Double out · First to 3 sets · First to 3 legs per set",
    ],
    ["a fixture game format", gameFormat({ starting_score: 701, legs_to_win: 2 }), "701 · Double out · First to 2 legs"],
  ];
  it.each(cases)("%s", (_name, rules, text) => {
    expect(configSummary(rules)).toBe(text);
  });
});

describe("positionLabel", () => {
  it.each([
    [game({ set: 1, leg: 2 }), "Leg 2"],
    [game({ set: 2, leg: 1 }, { sets_to_win: 3 }), "Set 2 · Leg 1"],
  ])("labels %#", (g, text) => {
    expect(positionLabel(g)).toBe(text);
  });
});

describe("legResults and legResultLine", () => {
  it("a checkout in the first visit of a leg leaves the loser at the starting score", () => {
    const g = game({ history: [visit({ player: 1, score: 501, zivar_used: 2, remaining: 0, checkout: true })] });
    expect(legResults(g)).toEqual([{ set: 1, leg: 1, winner: 1, winning_zivar: 2, loser_remaining: 501 }]);
  });

  it("counts the winner's zivar across the leg and takes the loser's last remaining score", () => {
    const g = game({
      history: [
        visit({ player: 0, score: 100, remaining: 401 }),
        visit({ player: 1, score: 60, remaining: 441 }),
        visit({ player: 0, score: 0, remaining: 401, bust: true }),
        visit({ player: 1, score: 41, remaining: 400 }),
        visit({ player: 0, score: 401, zivar_used: 2, remaining: 0, checkout: true }),
        visit({ leg: 2, player: 1, score: 45, remaining: 456 }),
      ],
    });
    expect(legResults(g)).toEqual([{ set: 1, leg: 1, winner: 0, winning_zivar: 8, loser_remaining: 400 }]);
  });

  it("keeps legs of different sets apart", () => {
    const g = game(
      {
        history: [
          visit({ set: 1, leg: 1, player: 0, score: 501, remaining: 0, checkout: true }),
          visit({ set: 2, leg: 1, player: 0, score: 100, remaining: 401 }),
          visit({ set: 2, leg: 1, player: 1, score: 501, zivar_used: 1, remaining: 0, checkout: true }),
        ],
      },
      { sets_to_win: 2, legs_to_win: 1 },
    );
    expect(legResults(g)).toEqual([
      { set: 1, leg: 1, winner: 0, winning_zivar: 3, loser_remaining: 501 },
      { set: 2, leg: 1, winner: 1, winning_zivar: 1, loser_remaining: 401 },
    ]);
  });

  it("ignores a visit marked both checkout and bust", () => {
    const g = game({ history: [visit({ checkout: true, bust: true, remaining: 501 })] });
    expect(legResults(g)).toEqual([]);
  });

  // prettier-ignore
  it.each([
    ["legs only, several zivar", {}, { set: 1, leg: 2, winner: 0, winning_zivar: 15, loser_remaining: 40 }, "Leg 2 · Anna won in 15 zivar · Ben left 40"],
    ["in sets, one dart", { sets_to_win: 3 }, { set: 2, leg: 1, winner: 1, winning_zivar: 1, loser_remaining: 501 }, "Set 2 · Leg 1 · Ben won in 1 dart · Anna left 501"],
  ] as const)("line: %s", (_name, configOver, result, text) => {
    expect(legResultLine(game({}, configOver), result)).toBe(text);
  });
});

describe("legDartCounts", () => {
  it("counts the current leg's visits and the pending zivar of the side at turn", () => {
    const g = game({
      leg: 2,
      turn: 1,
      history: [
        visit({ leg: 1, player: 0, zivar_used: 3 }),
        visit({ leg: 2, player: 0, zivar_used: 3 }),
        visit({ leg: 2, player: 1, zivar_used: 3 }),
        visit({ leg: 2, player: 0, zivar_used: 2, bust: true }),
      ],
      pending: [{ segment: 20, multiplier: 1 }],
    });
    expect(legDartCounts(g)).toEqual([5, 4]);
  });
});

describe("threeDartAverages", () => {
  // prettier-ignore
  const cases: Array<[string, Partial<Match>, [number | null, number | null], [string, string]]> = [
    ["no zivar yet", {}, [null, null], ["–", "–"]],
    [
      "a bust after two single zivar counts three zivar and no points",
      { history: [visit({ player: 0, score: 0, zivar_used: 2, bust: true, zivar: [{ segment: 20, multiplier: 1 }, { segment: 20, multiplier: 1 }] })] },
      [0, null],
      ["0.00", "–"],
    ],
    [
      "visits and pending zivar of the side at turn",
      {
        turn: 1,
        history: [visit({ player: 0, score: 100, zivar_used: 3 }), visit({ player: 1, score: 45, zivar_used: 3 })],
        pending: [{ segment: 20, multiplier: 3 }],
      },
      [100, 105 / 4 * 3],
      ["100.00", "78.75"],
    ],
    [
      "a checkout with fewer zivar",
      { history: [visit({ player: 0, score: 40, zivar_used: 1, checkout: true, remaining: 0 })] },
      [120, null],
      ["120.00", "–"],
    ],
  ];
  it.each(cases)("%s", (_name, over, averages, texts) => {
    const result = threeDartAverages(game(over));
    result.forEach((average, side) => {
      const expected = averages[side] ?? null;
      if (expected === null) expect(average).toBeNull();
      else expect(average).toBeCloseTo(expected);
    });
    expect(result.map(averageText)).toEqual(texts);
  });
});

describe("effectiveGame", () => {
  it("lays a corrected result over the game", () => {
    const g = game({
      legs: [3, 2],
      winner: 0,
      leg_winner: 0,
      corrected_result: { legs: [2, 3], sets: [0, 0], winner: 1 },
    });
    const shown = effectiveGame(g);
    expect([shown.legs, shown.sets, shown.winner, shown.leg_winner]).toEqual([[2, 3], [0, 0], 1, 1]);
    expect(g.winner).toBe(0);
  });
  it("returns an uncorrected game as it is", () => {
    const g = game({ winner: 0 });
    expect(effectiveGame(g)).toBe(g);
  });
});

describe("fixturePoints and fixtureFinished", () => {
  const games = [gameFormat({ points: 1 }), gameFormat({ points: 2 }), gameFormat({ kind: "doubles", points: 3 })];
  const won = (winner: 0 | 1) => game({ winner, leg_winner: winner });
  const corrected = game({ winner: 0, leg_winner: 0, corrected_result: { legs: [1, 2], sets: [0, 0], winner: 1 } });

  const cases: Array<[string, Match[], Match | null, [number, number], boolean]> = [
    ["nothing played", [], null, [0, 0], false],
    ["current game without a winner counts nothing", [won(0)], game(), [1, 0], false],
    ["the corrected winner counts", [corrected], null, [0, 1], false],
    ["current game decided", [won(0), won(1)], won(1), [1, 5], true],
    ["last game on the board but undecided", [won(0), won(1)], game(), [1, 2], false],
  ];
  it.each(cases)("%s", (_name, completed, current, points, finished) => {
    const f = fixture(games, { completed });
    expect(fixturePoints(f, current)).toEqual(points);
    expect(fixtureFinished(f, current)).toBe(finished);
  });
});

describe("gamePristine", () => {
  const cases: Array<[string, Partial<Match>, boolean]> = [
    ["fresh game", {}, true],
    ["a visit", { history: [visit()] }, false],
    ["a pending dart", { pending: [{ segment: 0, multiplier: 1 }] }, false],
    ["second leg", { leg: 2 }, false],
    ["second set", { set: 2 }, false],
    ["a leg won", { legs: [1, 0] }, false],
    ["a set won", { sets: [0, 1] }, false],
    ["a leg winner", { leg_winner: 0 }, false],
    ["a score below the start", { scores: [441, 501] }, false],
    ["a correction", { corrected_result: { legs: [0, 0], sets: [0, 0], winner: 0 } }, false],
  ];
  it.each(cases)("%s", (_name, over, pristine) => {
    expect(gamePristine(game(over))).toBe(pristine);
  });
});

describe("currentThrower", () => {
  const doubles = [gameFormat({ kind: "doubles" })];
  const lineups = [
    {
      players: [
        ["Anna", "Cleo"],
        ["Ben", "Dev"],
      ] as [string[], string[]],
      starting_side: 0,
    },
  ];
  // prettier-ignore
  const cases: Array<[string, Partial<Match>, string | null]> = [
    ["first throw of the home side", { turn: 0 }, "Anna"],
    ["away side's second visit", { turn: 1, history: [visit({ player: 1 }), visit({ player: 0 }), visit({ player: 0 })] }, "Dev"],
    ["home side wraps around", { turn: 0, history: [visit({ player: 0 }), visit({ player: 0 })] }, "Anna"],
    ["earlier legs do not count", { leg: 2, turn: 0, history: [visit({ leg: 1, player: 0 })] }, "Anna"],
  ];
  it.each(cases)("%s", (_name, over, thrower) => {
    const f = fixture(doubles, { lineups });
    expect(currentThrower(f, game(over, config({ players: ["Harbour", "Mill"] })))).toBe(thrower);
  });
  it("is null without a lineup", () => {
    expect(currentThrower(fixture(doubles), game())).toBeNull();
  });
});

describe("lineupSideText", () => {
  it.each([
    [{ players: [["Anna", "Cleo"], []], starting_side: 0 }, 0, "Anna & Cleo"],
    [{ players: [["Anna", "Cleo"], []], starting_side: 0 }, 1, "Lineup to be confirmed"],
    [null, 0, "Lineup to be confirmed"],
  ] as const)("%j side %i", (lineup, side, expected) => {
    expect(lineupSideText(lineup as never, side)).toBe(expected);
  });
});

describe("replacing the current match", () => {
  const games = [gameFormat(), gameFormat()];
  // prettier-ignore
  it.each([
    ["nothing", snapshot(), null],
    ["a running match", snapshot({ game: game() }), "match"],
    ["a finished match", snapshot({ game: game({ winner: 0, leg_winner: 0 }) }), null],
    ["a running fixture", snapshot({ fixture: fixture(games), game: game() }), "fixture"],
    ["a fixture between games", snapshot({ fixture: fixture(games), game: null }), "fixture"],
    ["a finished fixture", snapshot({ fixture: fixture(games, { completed: [game({ winner: 0 })] }), game: game({ winner: 1, leg_winner: 1 }) }), null],
  ])("after %s asks first: %j", (_name, s, kind) => {
    expect(replacementKind(s)).toBe(kind);
  });
});
