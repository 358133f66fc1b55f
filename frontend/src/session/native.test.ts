import { afterEach, describe, expect, it, vi } from "vitest";
import { inDesktopWindow, invokeNative } from "./native";
import { NATIVE_COMMAND_ARGS } from "./nativeCommands";
import { openExternal } from "./openExternal";

afterEach(() => {
  delete window.veltranoNative;
});

describe("the desktop window bridge", () => {
  it("is absent in a plain browser", async () => {
    expect(inDesktopWindow()).toBe(false);
    await expect(invokeNative("update_status")).rejects.toBe("This needs the Veltrano desktop app.");
  });

  it("passes commands, arguments, answers and error values through unchanged", async () => {
    const invoke = vi
      .fn<(command: string, args: Record<string, unknown>) => Promise<unknown>>()
      .mockResolvedValueOnce({ phase: "idle" })
      .mockRejectedValueOnce("Updates are only available in the desktop window.");
    window.veltranoNative = { invoke };
    expect(inDesktopWindow()).toBe(true);
    await expect(invokeNative("update_status")).resolves.toEqual({ phase: "idle" });
    await expect(invokeNative("stop_live_preview", { id: "p1" })).rejects.toBe(
      "Updates are only available in the desktop window.",
    );
    expect(invoke.mock.calls).toEqual([
      ["update_status", {}],
      ["stop_live_preview", { id: "p1" }],
    ]);
  });
});

describe("the table of native commands", () => {
  it("holds the desktop's thirteen commands and the link opener, with their argument keys", () => {
    const own = Object.keys(NATIVE_COMMAND_ARGS).filter((name) => !name.startsWith("plugin:"));
    expect(own).toHaveLength(13);
    expect(NATIVE_COMMAND_ARGS.save_fixture_card_pdf).toEqual(["filename", "pdf"]);
    expect(NATIVE_COMMAND_ARGS.live_preview_frame).toEqual(["id"]);
    expect(NATIVE_COMMAND_ARGS.bootstrap).toEqual([]);
  });

  // The type check refuses these calls; at run time the bridge is still the judge.
  it("refuses a misspelt name or a wrong argument at compile time", () => {
    const invoke = vi.fn(() => Promise.resolve(null));
    window.veltranoNative = { invoke };
    // @ts-expect-error not a command of the desktop
    void invokeNative("Bootstrap");
    // @ts-expect-error stop_live_preview needs the preview id
    void invokeNative("stop_live_preview");
    // @ts-expect-error bootstrap takes no arguments
    void invokeNative("bootstrap", { id: "x" });
    // @ts-expect-error the PDF travels as bytes
    void invokeNative("save_fixture_card_pdf", { filename: "card.pdf", pdf: "JVBERi0=" });
    expect(invoke.mock.calls.map((call) => (call as unknown[])[0])).toEqual([
      "Bootstrap",
      "stop_live_preview",
      "bootstrap",
      "save_fixture_card_pdf",
    ]);
  });
});

describe("openExternal", () => {
  it("opens a new tab without a way back to this page in a browser", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await openExternal("http://10.0.0.7:3210/phone#token=t");
    expect(open).toHaveBeenCalledWith("http://10.0.0.7:3210/phone#token=t", "_blank", "noopener,noreferrer");
  });

  it("uses the shell's link opener in the desktop window", async () => {
    const invoke = vi.fn(() => Promise.resolve(null));
    window.veltranoNative = { invoke };
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await openExternal("http://10.0.0.7:3210/phone#token=t");
    expect(invoke).toHaveBeenCalledWith("plugin:opener|open_url", {
      url: "http://10.0.0.7:3210/phone#token=t",
      with: undefined,
    });
    expect(open).not.toHaveBeenCalled();
  });

  it("passes the opener's failure on", async () => {
    window.veltranoNative = { invoke: () => Promise.reject("Not allowed to open this link.") };
    await expect(openExternal("http://x")).rejects.toBe("Not allowed to open this link.");
  });
});
