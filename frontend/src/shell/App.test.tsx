import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ActionRequest, Snapshot } from "../records";
import { SessionController } from "../session/session";
import { FakeEventSource, settle, visit } from "../testing/fakes";
import { game, snapshot, updateStatus as status } from "../testing/records";
import { button, flush, openDesktop, openPhone, PAIRING as pairing, installShellHarness } from "../testing/shell";
import { App } from "./App";

// The whole page renders in each test: room for a loaded machine.
const harness = installShellHarness();
const desktopInBrowser = (s: Snapshot) => openDesktop(harness.fetch, s);
const phone = openPhone;

describe("the desktop shell in a browser", { timeout: 20_000 }, () => {
  it("shows Home when there is nothing to show, with the Match tab off and no update control", async () => {
    await desktopInBrowser(snapshot({ revision: 1 }));
    expect(screen.getByRole("heading", { name: "Home" })).toBeTruthy();
    expect(button("Match").disabled).toBe(true);
    expect(screen.getByText("Connected")).toBeTruthy();
    expect(screen.queryByText("Software updates")).toBeNull();
    expect(screen.queryByText("Update available")).toBeNull();
  });

  it("shows the match screen with its control box once a game exists", async () => {
    await desktopInBrowser(snapshot({ revision: 2, game: game({ leg: 2 }) }));
    expect(screen.getByRole("heading", { name: "Leg 2" })).toBeTruthy();
    expect(screen.getByText("501 · Double out · First to 3 legs")).toBeTruthy();
    expect(button("Score on this device").disabled).toBe(false);
    expect(button("New match")).toBeTruthy();
  });

  it("the control box claims control with force from the desktop", async () => {
    await desktopInBrowser(
      snapshot({ revision: 2, game: game(), controller: { id: "phone-id", name: "Phone scorer" } }),
    );
    expect(screen.getByText("Phone scorer has control")).toBeTruthy();
    fireEvent.click(button("Take over scoring"));
    const body = harness.fetch.callsTo("/api/action")[0]!.body as ActionRequest;
    expect(body.command).toEqual({ type: "claim", force: true });
    expect(body.client_name).toBe("Desktop scorer");
  });

  it("opens Connect phone with the QR code of the chosen address", async () => {
    await desktopInBrowser(snapshot({ revision: 1 }));
    fireEvent.click(button("Connect phone"));
    await flush();
    harness.fetch.callsTo("/api/admin/config")[1]!.respond(200, pairing);
    await flush();
    const dialog = screen.getByRole("dialog", { name: "Connect phone" });
    expect(dialog.querySelector("svg title")?.textContent).toBe("Phone scoring link");
    const select = within(dialog).getByLabelText("Laptop network address") as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(["10.0.0.7:3210", "192.168.1.20:3210"]);
    expect(within(dialog).getByText("10.0.0.7:3210", { selector: "p" })).toBeTruthy();
    fireEvent.change(select, { target: { value: "1" } });
    expect(within(dialog).getByText("192.168.1.20:3210", { selector: "p" })).toBeTruthy();
    expect(within(dialog).getByText("Ready. Tap “Score on this device” on your phone.")).toBeTruthy();
  });

  it("says so when the laptop has no local network", async () => {
    await desktopInBrowser(snapshot({ revision: 1 }));
    fireEvent.click(button("Connect phone"));
    await flush();
    harness.fetch.callsTo("/api/admin/config")[1]!.respond(200, { ...pairing, phone_urls: [] });
    await flush();
    expect(screen.getByText("No local network found.")).toBeTruthy();
    // Only what is true without a network: this desktop scores, no phone can.
    expect(screen.getByText("Scoring on this desktop works without a network.")).toBeTruthy();
    expect(screen.queryByText("Ready. Tap “Score on this device” on your phone.", { exact: false })).toBeNull();
  });

  it("resets phone pairings after confirmation and reads the new link", async () => {
    await desktopInBrowser(snapshot({ revision: 1 }));
    fireEvent.click(button("Connect phone"));
    await flush();
    harness.fetch.callsTo("/api/admin/config")[1]!.respond(200, pairing);
    await flush();
    fireEvent.click(button("Reset phone pairings"));
    expect(screen.getByText("Disconnect all phones?")).toBeTruthy();
    fireEvent.click(button("Disconnect phones"));
    expect(screen.getByText("Refreshing phone pairing…")).toBeTruthy();
    const action = harness.fetch.callsTo("/api/action")[0]!;
    expect((action.body as ActionRequest).command).toEqual({ type: "reset_pairing" });
    action.respond(200, snapshot({ revision: 2 }));
    await flush();
    expect(screen.getByText("Phone pairings reset. Scan the new QR code to reconnect.")).toBeTruthy();
    expect(harness.fetch.callsTo("/api/admin/config")).toHaveLength(3);
  });

  it("keeps an unconfirmed action for Retry same action", async () => {
    await desktopInBrowser(snapshot({ revision: 3, game: game() }));
    fireEvent.click(button("Score on this device"));
    await act(async () => {
      harness.fetch.callsTo("/api/action")[0]!.fail(new TypeError("Failed to fetch"));
      await settle();
    });
    // Beside the control that sent it, with its retry; the banner stands back.
    expect(
      screen.getAllByText(
        "The desktop has not confirmed this action. Reconnect and retry it before entering another score.",
      ),
    ).toHaveLength(1);
    expect(within(screen.getByRole("region", { name: "Scoring control" })).getByRole("alert")).toBeTruthy();
    expect(button("Score on this device").disabled).toBe(true);
    fireEvent.click(button("Retry same action"));
    const [first, second] = harness.fetch.callsTo("/api/action");
    expect(second!.init.body).toBe(first!.init.body);
  });

  it("keeps the last snapshot under the lost-connection banner", async () => {
    await desktopInBrowser(snapshot({ revision: 3, game: game() }));
    await act(async () => FakeEventSource.latest().fail());
    expect(screen.getByText("Connection lost. Scores are paused. Reconnecting automatically.")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Leg 1" })).toBeTruthy();
    expect(button("Score on this device").disabled).toBe(true);
  });

  it("shows the start-up error without a token", async () => {
    visit("/");
    render(<App mode="desktop" />);
    await flush();
    expect(screen.getByText("Cannot connect to the match")).toBeTruthy();
    expect(screen.getByText("Disconnected")).toBeTruthy();
    expect(button("Try again")).toBeTruthy();
    expect(button("Connect phone").disabled).toBe(true);
  });
});

describe("the phone shell", { timeout: 20_000 }, () => {
  it("cannot take control from the desktop and says how to get it", async () => {
    await phone(snapshot({ revision: 4, game: game(), controller: { id: "desk", name: "Desktop scorer" } }));
    expect(screen.getByText("Desktop scorer has control")).toBeTruthy();
    expect(button("Score on this device").disabled).toBe(true);
    expect(screen.getByText("Release scoring control on the desktop to use this phone.")).toBeTruthy();
    expect(screen.queryByRole("navigation", { name: "Workspace" })).toBeNull();
  });

  it("claims control without force when nobody has it", async () => {
    await phone(snapshot({ revision: 4, game: game() }));
    fireEvent.click(button("Score on this device"));
    const body = harness.fetch.callsTo("/api/action")[0]!.body as ActionRequest;
    expect(body.command).toEqual({ type: "claim", force: false });
    expect(body.client_name).toBe("Phone scorer");
  });

  it("renders around the session the page started before it, on that session's one stream", async () => {
    visit("/phone#token=scorer-1");
    const started = new SessionController("phone");
    started.start();
    await settle();
    FakeEventSource.latest().emit("state", JSON.stringify(snapshot({ revision: 4, game: game() })));
    const { unmount } = render(<App mode="phone" controller={started} />);
    // The state that arrived before React is the first screen, with no second stream.
    expect(screen.getByRole("heading", { name: "Leg 1" })).toBeTruthy();
    expect(screen.getByText("Connected")).toBeTruthy();
    expect(FakeEventSource.instances).toHaveLength(1);
    unmount();
    expect(FakeEventSource.open()).toHaveLength(0);
  });

  it("waits for a match", async () => {
    await phone(snapshot({ revision: 4 }));
    expect(screen.getByText("Waiting for a match")).toBeTruthy();
  });

  it("replaces the screens when the pairing is revoked", async () => {
    await phone(snapshot({ revision: 4, game: game() }));
    await act(async () => FakeEventSource.latest().emit("pairing_revoked"));
    expect(screen.getByText("Phone pairing has been reset")).toBeTruthy();
    expect(screen.getByText("Scan the new QR code in the desktop app to reconnect this phone.")).toBeTruthy();
    expect(screen.queryByRole("heading", { name: "Leg 1" })).toBeNull();
  });

  it("keeps the focused layout when the browser refuses full screen", async () => {
    await phone(snapshot({ revision: 4, game: game() }));
    expect(screen.getByText("Veltrano")).toBeTruthy();
    fireEvent.click(button("Full screen"));
    await flush();
    expect(
      screen.getByText("Browser full screen is unavailable. The focused scoring layout is still active."),
    ).toBeTruthy();
    expect(button("Exit full screen")).toBeTruthy();
    expect(screen.queryByText("Veltrano")).toBeNull();
  });
});

describe("the overlay page", { timeout: 20_000 }, () => {
  it("marks the body and shows no shell", async () => {
    visit("/overlay#token=overlay-1");
    const { container } = render(<App mode="overlay" />);
    await flush();
    expect(document.body.classList.contains("overlay-body")).toBe(true);
    expect(container.querySelector("header")).toBeNull();
  });
});

describe("updates in the desktop window", { timeout: 20_000 }, () => {
  async function desktopWindow(answers: Record<string, () => Promise<unknown>>) {
    const invoke = vi.fn((command: string) => answers[command]?.() ?? Promise.reject(`Command ${command} not found`));
    window.veltranoNative = { invoke };
    render(<App mode="desktop" />);
    await flush();
    return invoke;
  }

  it("checks on start and opens the dialog for an available update", async () => {
    const invoke = await desktopWindow({
      bootstrap: () => Promise.resolve(pairing),
      update_status: () => Promise.resolve(status()),
      check_for_update: () =>
        Promise.resolve(status({ phase: "available", version: "0.1.8", notes: "Faster <b>pairing</b>" })),
    });
    expect(invoke.mock.calls.map(([command]) => command).sort()).toEqual([
      "bootstrap",
      "check_for_update",
      "update_status",
    ]);
    const dialog = screen.getByRole("dialog", { name: "Software updates" });
    expect(within(dialog).getByText("Veltrano 0.1.7 · Beta updates")).toBeTruthy();
    expect(within(dialog).getByText("Veltrano 0.1.8 is available.")).toBeTruthy();
    expect(within(dialog).getByText("Faster <b>pairing</b>")).toBeTruthy();
    expect(button("Download update")).toBeTruthy();
    expect(button("Update available").title).toBe("Veltrano 0.1.8 available");
  });

  it("does not check in a build that cannot update", async () => {
    const invoke = await desktopWindow({
      bootstrap: () => Promise.resolve(pairing),
      update_status: () => Promise.resolve(status({ enabled: false })),
    });
    expect(invoke.mock.calls.map(([command]) => command).sort()).toEqual(["bootstrap", "update_status"]);
    fireEvent.click(button("Software updates"));
    expect(
      screen.getByText("Updates are available in the installed desktop app. Development builds cannot update."),
    ).toBeTruthy();
  });

  it("shows bootstrap's error with its details", async () => {
    await desktopWindow({
      bootstrap: () =>
        Promise.reject({
          title: "Scoring port is already in use",
          message: "Close the other Veltrano window, then try again.",
          details: "os error 98",
        }),
      update_status: () => Promise.resolve(status({ enabled: false })),
    });
    expect(screen.getByText("Scoring port is already in use")).toBeTruthy();
    expect(screen.getByText("Technical details")).toBeTruthy();
    expect(screen.getByText("os error 98")).toBeTruthy();
  });
});
