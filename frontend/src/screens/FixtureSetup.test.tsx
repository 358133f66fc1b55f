import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FixtureFormat, Snapshot } from "../records";
import { game, gameFormat, snapshot, team } from "../testing/records";
import { fakeSession, sent } from "../testing/session";
import { FixtureSetup } from "./FixtureSetup";

afterEach(cleanup);

function button(name: string | RegExp) {
  return screen.getByRole("button", { name }) as HTMLButtonElement;
}

function setup(s: Snapshot = snapshot({ revision: 1 })) {
  const session = fakeSession(s);
  const onCreated = vi.fn();
  const view = render(<FixtureSetup session={session} onCancel={vi.fn()} onCreated={onCreated} />);
  return { session, onCreated, view };
}

const field = (name: string) => screen.getByRole("spinbutton", { name }) as HTMLInputElement;

describe("the fixture wizard's format step", () => {
  it("opens with six singles and two doubles games", () => {
    setup();
    expect(within(screen.getByRole("region", { name: "Singles group 1" })).getByText("Games 1–6")).toBeTruthy();
    expect(within(screen.getByRole("region", { name: "Doubles group 2" })).getByText("Games 7–8")).toBeTruthy();
    expect(screen.getByText("8 games in total")).toBeTruthy();
    expect(field("Group 1 legs to win").value).toBe("2");
    expect(button("Remove group 1").disabled).toBe(false);
    expect(button("Move group 1 up").disabled).toBe(true);
  });

  it("caps the draft at 32 games", () => {
    setup();
    fireEvent.change(field("Singles games in group 1"), { target: { value: "30" } });
    expect(screen.getByText("32 games in total")).toBeTruthy();
    expect(button("Add singles group").disabled).toBe(true);
    expect(button("Add doubles group").disabled).toBe(true);
    expect(field("Singles games in group 1").max).toBe("30");
    expect(field("Doubles games in group 2").max).toBe("2");
    fireEvent.change(field("Singles games in group 1"), { target: { value: "0" } });
    expect(field("Singles games in group 1").value).toBe("");
  });

  it("switches a group to sets", () => {
    setup();
    fireEvent.change(screen.getByLabelText("Group 2 play by"), { target: { value: "sets" } });
    expect(field("Group 2 sets to win").value).toBe("1");
    const group = screen.getByRole("region", { name: "Doubles group 2" });
    expect(within(group).getByText("Legs to win each set")).toBeTruthy();
    expect(within(group).getByText("Best of 3 legs per set")).toBeTruthy();
  });

  it("saves, copies and deletes a saved format, keeping the draft", async () => {
    const name = "N".repeat(40);
    const { session, view } = setup();
    fireEvent.change(screen.getByLabelText("Format name"), { target: { value: name } });
    await act(async () => fireEvent.click(button("Save format")));
    const first = sent(session)[0] as { type: "save_format"; format: FixtureFormat };
    expect(first.format.games).toHaveLength(8);
    expect(screen.getByRole("status").textContent).toBe("Format saved.");

    // The store now holds it: the buttons change.
    const saved = snapshot({ revision: 2, formats: [first.format] });
    view.rerender(<FixtureSetup session={{ ...fakeSession(saved), submit: session.submit }} onCancel={vi.fn()} onCreated={vi.fn()} />);
    await act(async () => fireEvent.click(button("Save as copy")));
    const copy = sent(session)[1] as { type: "save_format"; format: FixtureFormat };
    expect(copy.format.name).toBe(`${"N".repeat(33)} (copy)`);
    expect(copy.format.id).not.toBe(first.format.id);

    const withCopy = snapshot({ revision: 3, formats: [first.format, copy.format] });
    view.rerender(<FixtureSetup session={{ ...fakeSession(withCopy), submit: session.submit }} onCancel={vi.fn()} onCreated={vi.fn()} />);
    await act(async () => fireEvent.click(button("Delete saved format")));
    expect(sent(session)[2]).toEqual({ type: "delete_format", id: copy.format.id });
    expect(screen.getByRole("status").textContent).toBe("Saved format deleted. This draft is unchanged.");
    expect(button("Save format")).toBeTruthy();
    expect((screen.getByLabelText("Format name") as HTMLInputElement).value).toBe(copy.format.name);
  });

  it("loads a saved format as one group per run of equal games", () => {
    const S = gameFormat();
    const D = gameFormat({ kind: "doubles" });
    const format: FixtureFormat = { id: "saved", name: "Mixed", singles_limit: 2, doubles_limit: 0, games: [S, D, S, D] };
    setup(snapshot({ revision: 1, formats: [format] }));
    fireEvent.click(button("Load saved format"));
    fireEvent.click(within(screen.getByRole("region", { name: "Saved formats" })).getByRole("button", { name: /Mixed/ }));
    expect(screen.getByText("4 games in total")).toBeTruthy();
    expect(screen.getByRole("region", { name: "Doubles group 4" })).toBeTruthy();
    expect(button("Update saved format")).toBeTruthy();
  });
});

describe("the fixture wizard's teams and review", () => {
  function toTeams() {
    fireEvent.submit(button("Continue").closest("form")!);
  }

  it("shows the saved roster again when the same saved team is chosen again", async () => {
    const { session } = setup(snapshot({ revision: 1, teams: [team("Harbour", ["Anna", "Cleo"])] }));
    toTeams();
    const chooseHarbour = () => {
      fireEvent.click(screen.getByRole("combobox", { name: "Home team name" }));
      fireEvent.click(within(screen.getByRole("listbox")).getByRole("option", { name: "Harbour" }));
    };
    const players = screen.getByLabelText("Home team players") as HTMLTextAreaElement;
    chooseHarbour();
    expect(players.value).toBe("Anna\nCleo");
    fireEvent.change(players, { target: { value: "Anna\nCleo\nZed" } });
    expect(screen.getByText("3 of 10 players")).toBeTruthy();
    chooseHarbour();
    expect(players.value).toBe("Anna\nCleo");
    expect(screen.getByText("2 of 10 players")).toBeTruthy();

    fireEvent.change(screen.getByRole("combobox", { name: "Away team name" }), { target: { value: "Mill" } });
    toTeams();
    await act(async () => fireEvent.submit(button("Create fixture").closest("form")!));
    expect(sent(session)[0]).toMatchObject({ type: "new_fixture", teams: [{ name: "Harbour", players: ["Anna", "Cleo"] }, { name: "Mill" }] });
  });

  it("blocks Continue on a team clash and creates after confirming a replacement", async () => {
    const running = snapshot({ revision: 1, game: game() });
    const { session, onCreated } = setup(running);
    toTeams();
    fireEvent.change(screen.getByRole("combobox", { name: "Home team name" }), { target: { value: "Lions" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Away team name" }), { target: { value: "lions " } });
    expect(screen.getByRole("alert").textContent).toBe("Choose two different teams.");
    expect(button("Continue").disabled).toBe(true);
    fireEvent.change(screen.getByRole("combobox", { name: "Away team name" }), { target: { value: "Tigers & <Co>" } });
    fireEvent.change(screen.getByLabelText("Home team players"), { target: { value: " Ann \n\nann" } });
    expect(screen.getByRole("alert").textContent).toBe("List each player only once in their team.");
    fireEvent.change(screen.getByLabelText("Home team players"), { target: { value: " Ann \n\nBea" } });
    expect(screen.getByText("2 of 10 players")).toBeTruthy();
    toTeams();
    expect(screen.getByRole("heading", { name: "Lions vs Tigers & <Co>" })).toBeTruthy();

    // A running match is unfinished: the wizard asks first.
    fireEvent.submit(button("Create fixture").closest("form")!);
    expect(screen.getByRole("alertdialog", { name: "Replace current match or fixture?" })).toBeTruthy();
    fireEvent.click(button("Keep current fixture"));
    expect(sent(session)).toEqual([]);
    fireEvent.submit(button("Create fixture").closest("form")!);
    await act(async () => fireEvent.click(button("Replace and create fixture")));
    const command = sent(session)[0]!;
    expect(command).toMatchObject({ type: "new_fixture", teams: [{ name: "Lions", players: ["Ann", "Bea"] }, { name: "Tigers & <Co>", players: [] }] });
    expect(onCreated).toHaveBeenCalled();
  });
});
