import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { MatchConfig, Snapshot } from "../../records";
import { config, game, snapshot } from "../../testing/records";
import { fakeSession, sent } from "../../testing/session";
import { SETUP_MEMORY_KEY } from "./memory";
import { MatchSetup } from "./MatchSetup";
import { NameCombobox } from "../shared/NameCombobox";

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

function button(name: string | RegExp, inside: HTMLElement = document.body) {
  return within(inside).getByRole("button", { name }) as HTMLButtonElement;
}

function setup(s: Snapshot = snapshot({ revision: 1 }), initial: MatchConfig | null = null) {
  const session = fakeSession(s);
  const onCreated = vi.fn();
  const onCancel = vi.fn();
  render(
    <MatchSetup
      session={session}
      initial={initial}
      rematch={initial !== null}
      onCancel={onCancel}
      onCreated={onCreated}
    />,
  );
  return { session, onCreated, onCancel };
}

function typeName(label: string, text: string) {
  fireEvent.change(screen.getByRole("combobox", { name: label }), { target: { value: text } });
}

describe("the match setup form", () => {
  it("opens with 501, legs, first to 3, player 1 first and empty names", () => {
    setup();
    expect(screen.getByRole("heading", { name: "Set up a match" })).toBeTruthy();
    expect(button("501").getAttribute("aria-pressed")).toBe("true");
    expect(button("Legs").getAttribute("aria-pressed")).toBe("true");
    expect(button("First to 3").getAttribute("aria-pressed")).toBe("true");
    expect(button("Player 1").getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("Best of 5 legs")).toBeTruthy();
    expect(button("Start match").disabled).toBe(true);
  });

  it("refuses the same name twice, ignoring case and spaces", () => {
    setup();
    typeName("Player 1", "Anna");
    typeName("Player 2", "  anna ");
    expect(screen.getByRole("alert").textContent).toBe("Choose different player names.");
    expect(screen.getByRole("combobox", { name: "Player 1" }).getAttribute("aria-invalid")).toBe("true");
    expect(button("Start match").disabled).toBe(true);
  });

  it("starts at once when nothing unfinished would be replaced, sending the names untrimmed", async () => {
    const { session, onCreated } = setup(snapshot({ revision: 1, game: game({ winner: 0, leg_winner: 0 }) }));
    typeName("Player 1", " Anna ");
    typeName("Player 2", "Ben");
    fireEvent.click(button("Sets"));
    expect(screen.getByRole("region", { name: "Match summary" }).textContent).toContain(
      "501 · Double out · First to 3 sets · First to 3 legs per set",
    );
    await act(async () => fireEvent.click(button("Start match")));
    expect(sent(session)).toEqual([
      {
        type: "new_match",
        config: { players: [" Anna ", "Ben"], starting_score: 501, sets_to_win: 3, legs_to_win: 3, starting_player: 0 },
      },
    ]);
    expect(onCreated).toHaveBeenCalledTimes(1);
  });

  it("asks before replacing an unfinished match and can keep it", async () => {
    const { session, onCreated } = setup(snapshot({ revision: 1, game: game() }));
    typeName("Player 1", "Cleo");
    typeName("Player 2", "Dev");
    fireEvent.click(button("Start match"));
    const dialog = screen.getByRole("dialog", { name: "Replace the unfinished match?" });
    expect(
      within(dialog).getByText("The current match will be saved in History so you can return to it."),
    ).toBeTruthy();
    fireEvent.click(button("Keep current match", dialog));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(sent(session)).toEqual([]);
    fireEvent.click(button("Start match"));
    await act(async () => fireEvent.click(button("Replace and start")));
    expect(sent(session)).toHaveLength(1);
    expect(onCreated).toHaveBeenCalledTimes(1);
  });

  it("closes the confirmation when the server refuses, keeping the draft", async () => {
    const { session, onCreated } = setup(snapshot({ revision: 1, game: game() }));
    session.submit.mockResolvedValueOnce(false);
    typeName("Player 1", "Cleo");
    typeName("Player 2", "Dev");
    fireEvent.click(button("Start match"));
    await act(async () => fireEvent.click(button("Replace and start")));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(onCreated).not.toHaveBeenCalled();
    expect((screen.getByRole("combobox", { name: "Player 1" }) as HTMLInputElement).value).toBe("Cleo");
  });

  it("opens a rematch from the finished match's config, finish rule included", async () => {
    const { session } = setup(
      snapshot({ revision: 1, game: game({ winner: 1 }) }),
      config({ finish_rule: "double", legs_to_win: 7, starting_player: 1 }),
    );
    expect(screen.getByRole("heading", { name: "Rematch" })).toBeTruthy();
    expect(button("Custom").getAttribute("aria-pressed")).toBe("true");
    expect((screen.getByLabelText("First to") as HTMLInputElement).value).toBe("7");
    expect(screen.getByText("Ben throws first")).toBeTruthy();
    await act(async () => fireEvent.click(button("Start match")));
    expect(sent(session)[0]).toEqual({
      type: "new_match",
      config: config({ finish_rule: "double", legs_to_win: 7, starting_player: 1 }),
    });
  });

  it("draws the first thrower", () => {
    vi.spyOn(crypto, "getRandomValues").mockImplementation((bytes) => {
      (bytes as Uint8Array).fill(3);
      return bytes;
    });
    setup();
    typeName("Player 2", "Ben");
    fireEvent.click(button("Randomise"));
    expect(screen.getByText("Draw: Ben throws first")).toBeTruthy();
    fireEvent.click(button("Player 1"));
    expect(screen.getByText("Player 1 throws first")).toBeTruthy();
  });

  it("shows the hint for a custom target out of range and disables Start", () => {
    setup();
    typeName("Player 1", "Anna");
    typeName("Player 2", "Ben");
    fireEvent.click(button("Custom"));
    fireEvent.change(screen.getByLabelText("First to"), { target: { value: "30" } });
    expect(screen.getByText("Choose 1–25.")).toBeTruthy();
    expect(screen.getByText("Choose a match length from 1 to 25.")).toBeTruthy();
    expect(button("Start match").disabled).toBe(true);
  });

  it("offers the remembered names", () => {
    window.localStorage.setItem(
      SETUP_MEMORY_KEY,
      JSON.stringify({ config: config({ players: ["Anna", "Ben"] }), players: ["Anna", "Ben", "Cleo"] }),
    );
    setup();
    const field = screen.getByRole("combobox", { name: "Player 1" }) as HTMLInputElement;
    expect(field.value).toBe("Anna");
    fireEvent.focus(field);
    const list = screen.getByRole("listbox", { name: "Player 1 saved players" });
    expect(
      within(list)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["Anna", "Cleo"]);
  });
});

describe("the name field", () => {
  function combobox(players = ["Anna", "Ben", "Annabel"], excluded = "") {
    const onChange = vi.fn();
    const view = render(
      <NameCombobox
        id="n"
        label="Player 1"
        value=""
        players={players}
        excluded={excluded}
        invalid={false}
        onChange={onChange}
      />,
    );
    const field = screen.getByRole("combobox", { name: "Player 1" }) as HTMLInputElement;
    const rerender = (value: string) =>
      view.rerender(
        <NameCombobox
          id="n"
          label="Player 1"
          value={value}
          players={players}
          excluded={excluded}
          invalid={false}
          onChange={onChange}
        />,
      );
    return { field, onChange, rerender };
  }
  const options = () => screen.getAllByRole("option").map((o) => o.textContent);
  const highlighted = () =>
    screen.queryAllByRole("option").find((o) => o.getAttribute("aria-selected") === "true")?.textContent ?? null;

  it("moves the highlight with wrap-around and takes it with Enter", () => {
    const { field, onChange } = combobox();
    fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(options()).toEqual(["Anna", "Ben", "Annabel"]);
    expect(highlighted()).toBeNull();
    fireEvent.keyDown(field, { key: "ArrowUp" });
    expect(highlighted()).toBe("Annabel");
    fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(highlighted()).toBe("Anna");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onChange).toHaveBeenCalledWith("Anna");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("filters by what was typed and says what an empty list means", () => {
    const { field, rerender } = combobox();
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "ann" } });
    rerender("ann");
    expect(options()).toEqual(["Anna", "Annabel"]);
    fireEvent.change(field, { target: { value: "Zed" } });
    rerender("Zed");
    expect(screen.getByText("Use this name to start the match.")).toBeTruthy();
  });

  it("closes on Escape without letting the key out", () => {
    const { field } = combobox([]);
    const outside = vi.fn();
    document.addEventListener("keydown", outside);
    fireEvent.focus(field);
    expect(screen.getByText("Type a new player’s name.")).toBeTruthy();
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(outside).not.toHaveBeenCalled();
    document.removeEventListener("keydown", outside);
  });

  it("opens and closes from the toggle, which is not in the tab order", () => {
    const { onChange } = combobox(["Anna", "Ben"], "ben");
    const toggle = button("Show saved players for player 1");
    expect(toggle.tabIndex).toBe(-1);
    fireEvent.click(toggle);
    expect(options()).toEqual(["Anna"]);
    fireEvent.click(screen.getByRole("option", { name: "Anna" }));
    expect(onChange).toHaveBeenCalledWith("Anna");
    fireEvent.click(toggle);
    fireEvent.click(toggle);
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});
