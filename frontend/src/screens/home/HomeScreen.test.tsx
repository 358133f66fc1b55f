import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Fixture, Match } from "../../records";
import { fixture, game, gameFormat } from "../../testing/records";
import { HomeScreen } from "./HomeScreen";

afterEach(() => cleanup());

function show(g: Match | null, f: Fixture | null, disabled = false) {
  const handlers = { onNewMatch: vi.fn(), onNewFixture: vi.fn(), onViewMatch: vi.fn() };
  const view = render(<HomeScreen game={g} fixture={f} disabled={disabled} {...handlers} />);
  return { ...handlers, view };
}

const won = (winner: 0 | 1) => game({ winner, leg_winner: winner });

describe("HomeScreen", () => {
  // prettier-ignore
  const cases: Array<[string, Match | null, Fixture | null, string[]]> = [
    ["nothing on", null, null, ["Start a match", "League fixture"]],
    [
      "a finished game in legs",
      game({ winner: 0, leg_winner: 0, legs: [3, 1] }),
      null,
      ["Last result", "Anna wins", "Anna vs Ben", "3 – 1 in legs", "501 · Double out · First to 3 legs", "View last result"],
    ],
    [
      "a corrected result",
      game({ winner: 0, leg_winner: 0, legs: [3, 1], corrected_result: { legs: [2, 3], sets: [0, 0], winner: 1 } }),
      null,
      ["Ben wins", "2 – 3 in legs"],
    ],
    [
      "a finished game in sets",
      game({ winner: 1, leg_winner: 1, sets: [1, 2], legs: [0, 3] }, { sets_to_win: 2 }),
      null,
      ["Ben wins", "1 – 2 in sets"],
    ],
    ["a game in play", game({ set: 2, leg: 1 }, { sets_to_win: 3 }), null, ["Current match", "Set 2 · Leg 1", "Resume match"]],
    [
      "a fixture in play",
      game(),
      fixture([gameFormat({ points: 2 }), gameFormat({ points: 1 })], { completed: [won(0)] }),
      ["Current fixture", "Harbour vs Mill", "2 – 0", "Resume fixture"],
    ],
    [
      "a finished fixture",
      won(1),
      fixture([gameFormat({ points: 2 }), gameFormat({ points: 1 })], { completed: [won(0)] }),
      ["Last fixture", "2 – 1", "View fixture result"],
    ],
  ];
  it.each(cases)("%s", (_name, g, f, texts) => {
    show(g, f);
    for (const text of texts) expect(screen.getByText(text)).toBeTruthy();
  });

  it("disables starting something new unless action-ready", () => {
    show(null, null, true);
    expect((screen.getByRole("button", { name: "New match" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "New fixture" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("renders names as text, never as markup", () => {
    const hostile = '<img src=x onerror="alert(1)">';
    const { view } = show(game({ winner: 0, leg_winner: 0 }, { players: [hostile, "Ben"] }), null);
    expect(screen.getByText(`${hostile} wins`)).toBeTruthy();
    expect(view.container.querySelector("img")).toBeNull();
  });
});
