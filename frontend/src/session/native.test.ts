/// <reference types="node" />
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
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
  // The desktop's dispatcher is C++: a name or key renamed on one side only
  // would fail at run time, so each must appear there as the same literal.
  it("names only commands and argument keys that the desktop reads", () => {
    const desktop = join(process.cwd(), "..", "desktop");
    const literals = new Set<string>();
    for (const file of readdirSync(desktop, { recursive: true, encoding: "utf8" })) {
      if (!/\/src\/[^/]+\.[ch]pp$/.test(file)) continue;
      for (const match of readFileSync(join(desktop, file), "utf8").matchAll(/"([^"\\]+)"/g))
        literals.add(match[1] ?? "");
    }
    // The opener's `with` is optional and the desktop always opens the default browser.
    const unread = new Set(["with"]);
    const missing = Object.entries(NATIVE_COMMAND_ARGS).flatMap(([name, keys]) =>
      [name, ...keys].filter((literal) => !literals.has(literal) && !unread.has(literal)),
    );
    expect(missing).toEqual([]);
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
