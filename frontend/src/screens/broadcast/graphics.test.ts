// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Fixture, Match, Snapshot } from "../../records";
import { fixture, game, gameFormat, snapshot, visit } from "../../testing/records";
import { fixtureView, matchCardView, resolveOverlayMode, scoreboardView, type ShownGraphic } from "./graphics";

const won = (winner: 0 | 1, over: Partial<Match> = {}) =>
  game({ winner, leg_winner: winner, legs: winner === 0 ? [3, 1] : [1, 3], ...over });

/** A three-game fixture with `completed` games already played (home won each). */
function sheet(completed: number, over: Partial<Fixture> = {}): Fixture {
  const base = fixture([gameFormat(), gameFormat({ kind: "doubles" }), gameFormat()], {
    lineups: [
      { players: [["Anna"], ["Ben"]], starting_side: 0 },
      {
        players: [
          ["Anna", "Cleo"],
          ["Ben", "Dev"],
        ],
        starting_side: 0,
      },
      { players: [[], []], starting_side: 0 },
    ],
  });
  return { ...base, completed: Array.from({ length: completed }, () => won(0)), ...over };
}

describe("resolveOverlayMode", () => {
  const running = game();
  // prettier-ignore
  const cases: Array<[string, Partial<Snapshot>, ShownGraphic]> = [
    ["a chosen mode stands as it is", { overlay_settings: { mode: "results", size_percent: 100 }, game: running }, "results"],
    ["hidden stands", { overlay_settings: { mode: "hidden", size_percent: 100 } }, "hidden"],
    ["nothing at all", {}, "starting_soon"],
    ["a running single match", { game: running }, "scoreboard"],
    ["a finished single match", { game: won(1) }, "results"],
    ["a corrected winner counts as a winner", { game: game({ corrected_result: { legs: [3, 0], sets: [0, 0], winner: 0 } }) }, "results"],
    ["a fixture game running", { fixture: sheet(1), game: running }, "scoreboard"],
    ["a won fixture game that is not the last", { fixture: sheet(0), game: won(0) }, "between_games"],
    ["the last fixture game won", { fixture: sheet(2), game: won(1) }, "results"],
    ["no game but games completed (un-started)", { fixture: sheet(1) }, "between_games"],
    ["a fixture before its first game", { fixture: sheet(0) }, "starting_soon"],
    [
      "a held frame decides, not the live game",
      { fixture: sheet(1), game: running, overlay_hold: { fixture: sheet(1), game: won(0) } },
      "between_games",
    ],
  ];
  it.each(cases)("%s", (_name, over, expected) => {
    expect(resolveOverlayMode(snapshot(over))).toBe(expected);
  });
});

describe("scoreboardView", () => {
  it("without a game shows the waiting board", () => {
    const view = scoreboardView(null, true);
    expect(view.headerRight).toBe("MATCH STARTING SOON");
    expect(view.rows.map((r) => [r.name, r.score, r.active, r.darts])).toEqual([
      ["Player one", "501", false, null],
      ["Player two", "501", false, null],
    ]);
    expect(view.footer).toBe("LEG 1");
  });

  it("a one-leg game keeps the plural and a single dart reads 1 dart", () => {
    const view = scoreboardView(game({ pending: [{ segment: 20, multiplier: 1 }] }, { legs_to_win: 1 }), true);
    expect(view.headerRight).toBe("501 · FIRST TO 1 LEGS");
    expect(view.rows[0].darts).toBe("1 dart this leg");
    expect(view.rows[1].darts).toBe("0 zivar this leg");
    expect(view.rows[0].average).toBe("3-dart avg 60.00");
    expect(view.rows[1].average).toBe("3-dart avg –");
    expect(view.rows.map((r) => [r.turn, r.active])).toEqual([
      [true, true],
      [false, false],
    ]);
  });

  // prettier-ignore
  const footers: Array<[string, Match | null, boolean, string]> = [
    ["lost connection wins over everything", won(0), false, "SCORE CONNECTION LOST"],
    ["a winner", won(1), true, "Ben WINS"],
    ["a leg winner without a set", game({ leg_winner: 0, leg: 2 }), true, "Anna WINS LEG 2"],
    ["a leg that won a set", game({ leg_winner: 1, set_winner: 1, set: 2, leg: 3 }, { sets_to_win: 3 }), true, "Ben WINS SET 2"],
    ["the position in sets", game({ set: 2, leg: 3 }, { sets_to_win: 3 }), true, "SET 2 · LEG 3"],
    ["the position in legs", game({ leg: 3 }), true, "LEG 3"],
    ["no game, lost connection", null, false, "SCORE CONNECTION LOST"],
  ];
  it.each(footers)("footer: %s", (_name, g, connected, expected) => {
    expect(scoreboardView(g, connected).footer).toBe(expected);
  });

  it("a corrected result shows dashes and the corrected winner", () => {
    const g = game({ winner: 0, legs: [3, 2], corrected_result: { legs: [1, 3], sets: [0, 0], winner: 1 } });
    const view = scoreboardView(g, true);
    expect(view.rows.map((r) => [r.score, r.legs, r.active, r.turn])).toEqual([
      ["–", 1, false, false],
      ["–", 3, true, false],
    ]);
    expect(view.footer).toBe("Ben WINS");
  });

  it("counts only the current leg's zivar and shows the sets column with sets", () => {
    const g = game(
      {
        set: 1,
        leg: 2,
        turn: 1,
        history: [
          visit({ leg: 1, zivar_used: 3 }),
          visit({ leg: 2, zivar_used: 3 }),
          visit({ leg: 2, player: 1, zivar_used: 2 }),
        ],
      },
      { sets_to_win: 2 },
    );
    const view = scoreboardView(g, true);
    expect(view.withSets).toBe(true);
    expect(view.headerRight).toBe("501 · FIRST TO 2 SETS");
    expect(view.rows.map((r) => r.darts)).toEqual(["3 zivar this leg", "2 zivar this leg"]);
  });
});

describe("matchCardView", () => {
  // prettier-ignore
  const cases: Array<[ShownGraphic, Match | null, string, string, string[]]> = [
    ["starting_soon", null, "STARTING SOON", "Waiting for a match", []],
    ["between_games", game(), "BETWEEN GAMES", "Anna vs Ben", ["501 · Double out · First to 3 legs"]],
    ["results", won(0), "MATCH RESULT", "Anna wins", ["Anna vs Ben · 3 – 1 legs", "501 · Double out · First to 3 legs"]],
    ["results", game(), "MATCH RESULT", "No completed match yet", []],
    [
      "results",
      won(1),
      "MATCH RESULT",
      "Ben wins",
      ["Anna vs Ben · 1 – 3 legs", "501 · Double out · First to 3 legs"],
    ],
  ];
  it.each(cases)("%s", (mode, g, eyebrow, title, lines) => {
    expect(matchCardView(mode, g)).toEqual({ eyebrow, title, lines });
  });

  it("a match in sets reports its sets", () => {
    const g = game({ winner: 0, sets: [2, 1] }, { sets_to_win: 2, legs_to_win: 2 });
    expect(matchCardView("results", g).lines[0]).toBe("Anna vs Ben · 2 – 1 sets");
  });
});

describe("fixtureView", () => {
  it("live: banner points, game number, thrower and the lineup under it", () => {
    const view = fixtureView(sheet(1), game({ turn: 0 }), "scoreboard");
    expect(view.title).toBe("GAME 2");
    expect(view.banner).toEqual(["Harbour", "1 – 0", "Mill"]);
    expect(view.caption).toBe("GAME 2 · Anna throwing");
    expect(view.captionSides).toBe("Anna & Cleo vs Ben & Dev");
  });

  it.each([
    ["leg won", game({ leg_winner: 1 }), "GAME 2 · Leg complete"],
    ["game won", won(1), "GAME 2 · Game complete"],
  ] as const)("live caption after a %s", (_name, g, caption) => {
    expect(fixtureView(sheet(1), g, "scoreboard").caption).toBe(caption);
  });

  it("live without a game waits for the first", () => {
    expect(fixtureView(sheet(0), null, "scoreboard").caption).toBe("Waiting for the first game");
  });

  it("between games: the last result and the next game's lineup", () => {
    const view = fixtureView(sheet(0), won(0), "between_games");
    expect(view.title).toBe("BETWEEN GAMES");
    expect(view.heading).toBe("League night");
    expect(view.lastGame).toBe("Game 1: Anna wins · 3 – 1 legs");
    expect(view.subheading).toBe("Up next · Game 2 · doubles");
    expect(view.nextSides).toEqual(["Anna & Cleo", "Ben & Dev"]);
    expect(view.results).toBeNull();
  });

  it("starting soon shows no last game; a game on the board is the current one", () => {
    const view = fixtureView(sheet(1), game(), "starting_soon");
    expect(view.title).toBe("STARTING SOON");
    expect(view.lastGame).toBeNull();
    expect(view.subheading).toBe("Current game · Game 2 · doubles");
  });

  it("an unconfirmed lineup reads as such", () => {
    const view = fixtureView(sheet(2), null, "between_games");
    expect(view.nextSides).toEqual(["Lineup to be confirmed", "Lineup to be confirmed"]);
  });

  it("results so far, then the finished fixture's winner", () => {
    const sofar = fixtureView(sheet(1), game(), "results");
    expect([sofar.title, sofar.subheading]).toEqual(["FIXTURE RESULTS", "Results so far"]);
    expect(sofar.results).toEqual([{ label: "1. Anna vs Ben", result: "3 – 1" }]);

    const done = fixtureView(sheet(2), won(1), "results");
    expect([done.title, done.subheading]).toEqual(["FIXTURE COMPLETE", "Harbour wins"]);
    expect(done.results?.map((r) => r.label)).toEqual([
      "1. Anna vs Ben",
      "2. Anna & Cleo vs Ben & Dev",
      "3. Anna vs Ben",
    ]);
    expect(done.results?.[2]?.result).toBe("1 – 3");
  });

  it("a drawn fixture and a fixture with nothing done", () => {
    const drawn = sheet(2, { completed: [won(0), won(1)] });
    const g = won(0);
    const twoPoints = {
      ...drawn,
      format: { ...drawn.format, games: drawn.format.games.map((f, i) => ({ ...f, points: i === 2 ? 0 : 1 })) },
    };
    expect(fixtureView(twoPoints, g, "results").subheading).toBe("Fixture drawn");
    expect(fixtureView(sheet(0), null, "results").results).toEqual([]);
  });

  it("all games complete when no next lineup remains", () => {
    expect(fixtureView(sheet(2), won(0), "between_games").allComplete).toBe(true);
  });

  it("counts the corrected winner", () => {
    const corrected = game({ winner: 0, corrected_result: { legs: [0, 3], sets: [0, 0], winner: 1 } });
    const view = fixtureView(sheet(0), corrected, "between_games");
    expect(view.banner[1]).toBe("0 – 1");
    expect(view.lastGame).toBe("Game 1: Ben wins · 0 – 3 legs");
  });
});
