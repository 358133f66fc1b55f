import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Snapshot } from "../../records";
import { fixture, game, gameFormat, snapshot } from "../../testing/records";
import { fakeSession, sent } from "../../testing/session";
import { OverlayOutput } from "./OverlayOutput";
import { GraphicsPanel } from "./GraphicsPanel";

afterEach(() => cleanup());

describe("OverlayOutput", () => {
  it("stays empty without a snapshot and when hidden", () => {
    const { container, rerender } = render(<OverlayOutput snapshot={null} connected />);
    expect(container.querySelector(".overlay-output")?.childElementCount).toBe(0);
    rerender(
      <OverlayOutput
        snapshot={snapshot({ game: game(), overlay_settings: { mode: "hidden", size_percent: 100 } })}
        connected
      />,
    );
    const root = container.querySelector<HTMLElement>(".overlay-output");
    expect(root?.dataset.graphic).toBe("hidden");
    expect(root?.childElementCount).toBe(0);
  });

  it("carries the resolved mode and the scale, and is the page's main region unless previewed", () => {
    const shot = snapshot({ game: game(), overlay_settings: { mode: "auto", size_percent: 75 } });
    const { container, rerender } = render(<OverlayOutput snapshot={shot} connected />);
    const root = container.querySelector<HTMLElement>(".overlay-output");
    expect(root?.tagName).toBe("MAIN");
    expect(root?.dataset.graphic).toBe("scoreboard");
    expect(root?.style.getPropertyValue("--graphic-scale")).toBe("0.75");
    expect(container.querySelector(".broadcast-graphic")).not.toBeNull();
    rerender(<OverlayOutput snapshot={shot} connected={false} preview />);
    expect(container.querySelector(".overlay-output")?.tagName).toBe("DIV");
    screen.getByText("SCORE CONNECTION LOST");
  });

  it("draws the held fixture, not the live game", () => {
    const sheet = fixture([gameFormat(), gameFormat()]);
    const held = {
      fixture: { ...sheet, teams: [{ ...sheet.teams[0], name: "Held home" }, sheet.teams[1]] as typeof sheet.teams },
      game: game(),
    };
    render(<OverlayOutput snapshot={snapshot({ fixture: sheet, game: game(), overlay_hold: held })} connected />);
    screen.getByText("Held home");
  });

  it("shows the single-match card with the lost line", () => {
    render(<OverlayOutput snapshot={snapshot()} connected={false} />);
    screen.getByText("STARTING SOON");
    screen.getByText("Waiting for a match");
    screen.getByText("SCORE CONNECTION LOST");
  });
});

describe("GraphicsPanel", () => {
  const show = (shot: Snapshot, over = {}) => {
    const session = fakeSession(shot, over);
    render(<GraphicsPanel session={session} />);
    return session;
  };

  it("sends the chosen mode, and shows the resolved one", () => {
    const session = show(snapshot({ game: game() }));
    screen.getByText("Scoreboard", { selector: ".graphics-state" });
    screen.getByText("Switches automatically as games start and finish.");
    fireEvent.change(screen.getByRole("combobox", { name: "Show graphic" }), { target: { value: "results" } });
    expect(sent(session)).toEqual([{ type: "set_overlay_mode", mode: "results" }]);
  });

  it("a held graphic offers to continue automatically", () => {
    const sheet = fixture([gameFormat()]);
    const session = show(snapshot({ fixture: sheet, overlay_hold: { fixture: sheet, game: null } }));
    screen.getByText("Held");
    expect(screen.queryByText("Switches automatically as games start and finish.")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Continue automatic graphics" }));
    expect(sent(session)).toEqual([{ type: "set_overlay_mode", mode: "auto" }]);
  });

  it("applies and resets the size", async () => {
    const session = show(snapshot({ overlay_settings: { mode: "auto", size_percent: 100 } }));
    const apply = screen.getByRole("button", { name: "Apply size" });
    const reset = screen.getByRole("button", { name: "Reset size" });
    expect([apply.hasAttribute("disabled"), reset.hasAttribute("disabled")]).toEqual([true, true]);
    fireEvent.change(screen.getByRole("slider"), { target: { value: "60" } });
    screen.getByText("Graphic size 60%");
    expect([apply.hasAttribute("disabled"), reset.hasAttribute("disabled")]).toEqual([false, false]);
    fireEvent.click(apply);
    fireEvent.click(reset);
    expect(sent(session)).toEqual([
      { type: "set_overlay_size", size_percent: 60 },
      { type: "set_overlay_size", size_percent: 100 },
    ]);
    await screen.findByText("Graphic size 100%");
  });

  it("is disabled unless the session is action-ready", () => {
    show(snapshot(), { connected: false });
    expect(screen.getByRole("combobox", { name: "Show graphic" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("slider").hasAttribute("disabled")).toBe(true);
  });
});
