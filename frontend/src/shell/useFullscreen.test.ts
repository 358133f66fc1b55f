import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { settle } from "../testing/fakes";
import { FULLSCREEN_STUCK, FULLSCREEN_UNAVAILABLE, useFullscreen } from "./useFullscreen";

let element: Element | null;
let request: ReturnType<typeof vi.fn<() => Promise<void>>>;
let exit: ReturnType<typeof vi.fn<() => Promise<void>>>;

beforeEach(() => {
  element = null;
  request = vi.fn(() => {
    element = document.documentElement;
    return Promise.resolve();
  });
  exit = vi.fn(() => {
    element = null;
    return Promise.resolve();
  });
  Object.defineProperty(document, "fullscreenElement", { configurable: true, get: () => element });
  Object.defineProperty(document, "fullscreenEnabled", { configurable: true, get: () => true });
  Object.defineProperty(document.documentElement, "requestFullscreen", { configurable: true, value: request });
  Object.defineProperty(document, "exitFullscreen", { configurable: true, value: exit });
});

afterEach(() => {
  cleanup();
  delete (document as { fullscreenEnabled?: boolean }).fullscreenEnabled;
  delete (document as { fullscreenElement?: Element | null }).fullscreenElement;
  delete (document.documentElement as { requestFullscreen?: unknown }).requestFullscreen;
  delete (document as { exitFullscreen?: unknown }).exitFullscreen;
});

async function toggle(result: { current: ReturnType<typeof useFullscreen> }) {
  await act(async () => {
    result.current.toggle();
    await settle();
  });
}

describe("useFullscreen", () => {
  it("enters full screen with the browser's navigation hidden and leaves it again", async () => {
    const { result } = renderHook(() => useFullscreen());
    await toggle(result);
    expect(request).toHaveBeenCalledWith({ navigationUI: "hide" });
    expect(result.current).toMatchObject({ active: true, busy: false, notice: "" });
    await toggle(result);
    expect(exit).toHaveBeenCalled();
    expect(result.current.active).toBe(false);
  });

  it("turns the layout off when the browser leaves full screen by itself", async () => {
    const { result } = renderHook(() => useFullscreen());
    await toggle(result);
    act(() => {
      element = null;
      document.dispatchEvent(new Event("fullscreenchange"));
    });
    expect(result.current.active).toBe(false);
  });

  it("keeps the focused layout when the browser refuses full screen", async () => {
    request.mockImplementation(() => Promise.reject(new TypeError("Permissions check failed")));
    const { result } = renderHook(() => useFullscreen());
    await toggle(result);
    expect(result.current).toMatchObject({ active: true, notice: FULLSCREEN_UNAVAILABLE });
  });

  it("stays on with a hint when leaving fails", async () => {
    exit.mockImplementation(() => Promise.reject(new TypeError("Not allowed")));
    const { result } = renderHook(() => useFullscreen());
    await toggle(result);
    await toggle(result);
    expect(result.current).toMatchObject({ active: true, notice: FULLSCREEN_STUCK });
  });

  it("ignores toggles while a change is in progress", async () => {
    let finish: () => void = () => {};
    request.mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)));
    const { result } = renderHook(() => useFullscreen());
    act(() => result.current.toggle());
    expect(result.current.busy).toBe(true);
    act(() => result.current.toggle());
    expect(request).toHaveBeenCalledTimes(1);
    expect(exit).not.toHaveBeenCalled();
    await act(async () => {
      finish();
      await settle();
    });
    expect(result.current).toMatchObject({ active: true, busy: false });
  });
});
