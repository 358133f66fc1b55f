// The screens as the shell places them: setup, rematch, the setup memory and History.
import { fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { ActionRequest, Snapshot } from "../records";
import { config, game, snapshot, visit as turn } from "../testing/records";
import { button, flush, openDesktop, installShellHarness } from "../testing/shell";

// The whole page renders in each test: room for a loaded machine.
const harness = installShellHarness();
const desktop = (s: Snapshot) => openDesktop(harness.fetch, s);

describe("the screens in the desktop shell", { timeout: 20_000 }, () => {
  it("remembers the current match for the next setup", async () => {
    await desktop(snapshot({ revision: 2, game: game({}, { players: ["Anna", "Ben"], legs_to_win: 5 }) }));
    const stored = JSON.parse(window.localStorage.getItem("zivar-match-setup") ?? "null");
    expect(stored.players).toEqual(["Anna", "Ben"]);
    expect(stored.config.legs_to_win).toBe(5);
    fireEvent.click(button("New match"));
    await flush(); // the setup screen's module comes when it is first opened
    expect(screen.getByRole("heading", { name: "Set up a match" })).toBeTruthy();
    expect((screen.getByRole("combobox", { name: "Player 1" }) as HTMLInputElement).value).toBe("Anna");
    expect(button("First to 5").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(button("Back"));
    expect(screen.getByRole("heading", { name: "Leg 1" })).toBeTruthy();
  });

  it("starts a rematch from the finish panel and shows the Match tab once accepted", async () => {
    const finished = game(
      { winner: 1, leg_winner: 1, legs: [1, 3], history: [turn({ player: 1, checkout: true, remaining: 0 })] },
      { finish_rule: "double", starting_player: 1 },
    );
    await desktop(snapshot({ revision: 2, game: finished }));
    fireEvent.click(button("Rematch"));
    await flush();
    expect(screen.getByRole("heading", { name: "Rematch" })).toBeTruthy();
    fireEvent.click(button("Start match"));
    const action = harness.fetch.callsTo("/api/action")[0]!;
    expect((action.body as ActionRequest).command).toEqual({
      type: "new_match",
      config: config({ finish_rule: "double", starting_player: 1 }),
    });
    action.respond(200, snapshot({ revision: 3, game: game({}, { starting_player: 1 }) }));
    await flush();
    expect(screen.getByRole("heading", { name: "Leg 1" })).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Ben’s turn" })).toBeTruthy();
  });

  it("shows a refused score beside the entry only, and in the banner once the entry is gone", async () => {
    await desktop(snapshot({ revision: 2, game: game(), controller: null }));
    fireEvent.click(button("Score on this device"));
    const claim = harness.fetch.callsTo("/api/action")[0]!;
    const id = (claim.body as ActionRequest).client_id;
    claim.respond(200, snapshot({ revision: 3, game: game(), controller: { id, name: "Desktop scorer" } }));
    await flush();
    fireEvent.change(screen.getByLabelText("Turn total"), { target: { value: "179" } });
    fireEvent.click(button("Record turn"));
    harness.fetch
      .callsTo("/api/action")[1]!
      .respond(400, { error: "That total is not possible with the selected number of zivar." });
    await flush();
    // One error, one place: no banner pushes the page down under the pointer.
    expect(screen.getAllByText("That total is not possible with the selected number of zivar.")).toHaveLength(1);
    expect(within(screen.getByRole("region", { name: "Score entry" })).getByRole("alert")).toBeTruthy();
    expect(document.querySelector(".banner")).toBeNull();
    expect((screen.getByLabelText("Turn total") as HTMLInputElement).value).toBe("179");
    fireEvent.click(button("History"));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("That total is not possible with the selected number of zivar.");
    expect(document.querySelector(".banner")).not.toBeNull();
  });

  it("opens History on its tab", async () => {
    await desktop(snapshot({ revision: 2 }));
    fireEvent.click(button("History"));
    await flush();
    expect(screen.getByRole("region", { name: "Match and fixture history" })).toBeTruthy();
    expect(harness.fetch.callsTo("/api/admin/history")).toHaveLength(1);
  });

  it("marks no tab while the match setup opened from History fills the page", async () => {
    await desktop(snapshot({ revision: 2, game: game() }));
    fireEvent.click(button("History"));
    await flush();
    expect(button("History").getAttribute("aria-current")).toBe("page");
    fireEvent.click(button("New match"));
    await flush(); // the setup screen's module comes when it is first opened
    expect(screen.getByRole("heading", { name: "Set up a match" })).toBeTruthy();
    const tabs = within(screen.getByRole("navigation", { name: "Workspace" })).getAllByRole("button");
    expect(tabs.filter((tab) => tab.hasAttribute("aria-current"))).toEqual([]);
    fireEvent.click(button("Back"));
    expect(button("History").getAttribute("aria-current")).toBe("page");
  });
});
