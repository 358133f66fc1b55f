import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateStatus } from "../../records";
import type { NativeInvoke } from "../../session/nativeCommands";
import { settle } from "../../testing/fakes";
import { updateStatus } from "../../testing/records";
import { BUSY_POLL_MS, UpdatesController } from "./updatesController";

const idle = updateStatus();
const available: UpdateStatus = { ...idle, phase: "available", version: "0.1.8" };

/** A native bridge whose answers the test releases one by one. */
function heldNative() {
  const waiting: Array<{ command: string; answer(status: UpdateStatus): void }> = [];
  const native = vi.fn((command: string) => new Promise<UpdateStatus>((answer) => waiting.push({ command, answer })));
  return { native: native as unknown as NativeInvoke, calls: native, waiting };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("UpdatesController", () => {
  it("runs one command at a time and ignores a second while the first runs", async () => {
    const { native, calls, waiting } = heldNative();
    const controller = new UpdatesController(native);
    const first = controller.run("download_update");
    expect(await controller.run("check_for_update")).toBeNull();
    expect(calls).toHaveBeenCalledTimes(1);
    waiting[0]!.answer({ ...available, phase: "downloading" });
    expect(await first).toMatchObject({ phase: "downloading" });
    expect(controller.getState().running).toBe(false);
  });

  it("drops the answers of a stopped start and polls nothing once stopped", async () => {
    const { native, calls, waiting } = heldNative();
    const controller = new UpdatesController(native);
    const offered = vi.fn();
    const stop = controller.start(offered);
    stop();
    // A page mounted again (as React's strict mode does) starts afresh.
    const stopAgain = controller.start(offered);
    waiting[0]!.answer(available);
    await settle();
    expect(controller.getState().status).toBeNull();
    waiting[1]!.answer(available);
    await settle();
    waiting[2]!.answer(available);
    await settle();
    expect(waiting.map((call) => call.command)).toEqual(["update_status", "update_status", "check_for_update"]);
    expect(offered).toHaveBeenCalledTimes(1);
    // A download polls the status until the page stops the controller.
    const download = controller.run("download_update");
    waiting[3]!.answer({ ...available, phase: "downloading" });
    await download;
    vi.advanceTimersByTime(BUSY_POLL_MS);
    expect(calls).toHaveBeenLastCalledWith("update_status");
    stopAgain();
    const before = calls.mock.calls.length;
    vi.advanceTimersByTime(BUSY_POLL_MS * 4);
    expect(calls.mock.calls.length).toBe(before);
  });
});
