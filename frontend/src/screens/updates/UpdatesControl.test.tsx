import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateStatus } from "../../records";
import { updateStatus as status } from "../../testing/records";
import { settle } from "../../testing/fakes";
import { BUSY_POLL_MS, PERIODIC_CHECK_MS, UpdatesControl } from "./UpdatesControl";

let current: UpdateStatus;
let invoke: ReturnType<typeof vi.fn<(command: string) => Promise<unknown>>>;

function calls(command: string) {
  return invoke.mock.calls.filter(([name]) => name === command).length;
}

async function mount() {
  render(<UpdatesControl />);
  await act(async () => settle());
}

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await settle();
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  current = status();
  invoke = vi.fn((command: string) => {
    if (command === "update_status") return Promise.resolve(current);
    if (command === "check_for_update")
      return Promise.resolve(current.phase === "idle" ? { ...current, phase: "current" } : current);
    if (command === "download_update") return Promise.resolve(current);
    return Promise.reject(`Command ${command} not found`);
  });
  window.veltranoNative = { invoke };
});

afterEach(() => {
  cleanup();
  delete window.veltranoNative;
  vi.useRealTimers();
});

describe("UpdatesControl", () => {
  it("renders nothing in a plain browser", () => {
    delete window.veltranoNative;
    const { container } = render(<UpdatesControl />);
    expect(container.innerHTML).toBe("");
  });

  it("polls the status while a download runs and stops once it is ready", async () => {
    current = status({ phase: "downloading", version: "0.1.8", downloaded: 1024 * 1024 * 5, total: 1024 * 1024 * 10 });
    await mount();
    const before = calls("update_status");
    await advance(BUSY_POLL_MS * 3);
    expect(calls("update_status")).toBe(before + 3);
    fireEvent.click(screen.getByRole("button", { name: "Update available" }));
    expect(screen.getByText("Downloading update… 50%")).toBeTruthy();
    expect(screen.getByText("5 MB downloaded. You can close this panel and keep scoring.")).toBeTruthy();
    current = status({ phase: "ready", version: "0.1.8" });
    await advance(BUSY_POLL_MS);
    expect(screen.getByText("Veltrano 0.1.8 is ready to install.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Install and restart" })).toBeTruthy();
    const settled = calls("update_status");
    await advance(BUSY_POLL_MS * 4);
    expect(calls("update_status")).toBe(settled);
  });

  it("checks again every six hours while the page is visible", async () => {
    await mount();
    expect(calls("check_for_update")).toBe(1);
    await advance(PERIODIC_CHECK_MS);
    expect(calls("check_for_update")).toBe(2);
    const hidden = vi.spyOn(document, "hidden", "get").mockReturnValue(true);
    await advance(PERIODIC_CHECK_MS);
    expect(calls("check_for_update")).toBe(2);
    hidden.mockReturnValue(false);
    current = status({ phase: "ready", version: "0.1.8" });
    await advance(PERIODIC_CHECK_MS);
    expect(calls("check_for_update")).toBe(2);
  });

  it("shows a failed command's message in the dialog", async () => {
    invoke.mockImplementation((command: string) =>
      command === "update_status"
        ? Promise.resolve(status({ enabled: true }))
        : Promise.reject("The update server could not be reached."),
    );
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Software updates" }));
    expect(screen.getByRole("alert").textContent).toBe("The update server could not be reached.");
  });
});
