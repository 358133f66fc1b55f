// The screens as the shell places them: setup, rematch, the setup memory and History.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ActionRequest, PairingInfo, Snapshot } from "../records";
import { FakeEventSource, installEventSource, installFetch, settle, visit } from "../testing/fakes";
import { config, game, snapshot, visit as turn } from "../testing/records";
import { App } from "./App";

const pairing: PairingInfo = {
  api_base: "http://127.0.0.1:3210",
  admin_token: "admin-1",
  phone_urls: ["http://10.0.0.7:3210/phone#token=scorer-1"],
  overlay_url: "http://127.0.0.1:3210/overlay#token=overlay-1",
  port: 3210,
};

let fetch: ReturnType<typeof installFetch>;
beforeEach(() => {
  installEventSource();
  fetch = installFetch();
});
afterEach(() => {
  cleanup();
  window.sessionStorage.clear();
  window.localStorage.clear();
  visit("/");
});

async function flush() {
  await act(async () => {
    await settle();
  });
}

async function deliver(s: Snapshot) {
  await act(async () => {
    FakeEventSource.latest().emit("state", JSON.stringify(s));
    await settle();
  });
}

async function desktop(s: Snapshot) {
  visit("/#token=admin-1");
  render(<App mode="desktop" />);
  await flush();
  fetch.callsTo("/api/admin/config")[0]!.respond(200, pairing);
  await flush();
  await deliver(s);
}

function button(name: string | RegExp) {
  return screen.getByRole("button", { name }) as HTMLButtonElement;
}

describe("the screens in the desktop shell", () => {
  it("remembers the current match for the next setup", async () => {
    await desktop(snapshot({ revision: 2, game: game({}, { players: ["Anna", "Ben"], legs_to_win: 5 }) }));
    const stored = JSON.parse(window.localStorage.getItem("zivar-match-setup") ?? "null");
    expect(stored.players).toEqual(["Anna", "Ben"]);
    expect(stored.config.legs_to_win).toBe(5);
    fireEvent.click(button("New match"));
    expect(screen.getByRole("heading", { name: "Set up a match" })).toBeTruthy();
    expect((screen.getByRole("combobox", { name: "Player 1" }) as HTMLInputElement).value).toBe("Anna");
    expect(button("First to 5").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(button("Back"));
    expect(screen.getByRole("heading", { name: "Leg 1" })).toBeTruthy();
  });

  it("starts a rematch from the finish panel and shows the Match tab once accepted", async () => {
    const finished = game({ winner: 1, leg_winner: 1, legs: [1, 3], history: [turn({ player: 1, checkout: true, remaining: 0 })] }, { finish_rule: "double", starting_player: 1 });
    await desktop(snapshot({ revision: 2, game: finished }));
    fireEvent.click(button("Rematch"));
    expect(screen.getByRole("heading", { name: "Rematch" })).toBeTruthy();
    fireEvent.click(button("Start match"));
    const action = fetch.callsTo("/api/action")[0]!;
    expect((action.body as ActionRequest).command).toEqual({ type: "new_match", config: config({ finish_rule: "double", starting_player: 1 }) });
    action.respond(200, snapshot({ revision: 3, game: game({}, { starting_player: 1 }) }));
    await flush();
    expect(screen.getByRole("heading", { name: "Leg 1" })).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Ben’s turn" })).toBeTruthy();
  });

  it("shows a refused score in the banner and beside the entry", async () => {
    await desktop(snapshot({ revision: 2, game: game(), controller: null }));
    fireEvent.click(button("Score on this device"));
    const claim = fetch.callsTo("/api/action")[0]!;
    const id = (claim.body as ActionRequest).client_id;
    claim.respond(200, snapshot({ revision: 3, game: game(), controller: { id, name: "Desktop scorer" } }));
    await flush();
    fireEvent.change(screen.getByLabelText("Turn total"), { target: { value: "179" } });
    fireEvent.click(button("Record turn"));
    fetch.callsTo("/api/action")[1]!.respond(400, { error: "That total is not possible with the selected number of zivar." });
    await flush();
    expect(screen.getAllByText("That total is not possible with the selected number of zivar.")).toHaveLength(2);
    expect(within(screen.getByRole("region", { name: "Score entry" })).getByRole("alert")).toBeTruthy();
    expect((screen.getByLabelText("Turn total") as HTMLInputElement).value).toBe("179");
  });

  it("opens History on its tab", async () => {
    await desktop(snapshot({ revision: 2 }));
    fireEvent.click(button("History"));
    await flush();
    expect(screen.getByRole("region", { name: "Match and fixture history" })).toBeTruthy();
    expect(fetch.callsTo("/api/admin/history")).toHaveLength(1);
  });
});
