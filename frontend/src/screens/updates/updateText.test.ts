// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { UpdateStatus } from "../../records";
import { updateStatus as status } from "../../testing/records";
import { channelLine, downloadedLine, mainAction, phaseAllowsCheck, phaseIsBusy, statusLine } from "./updateText";

describe("statusLine", () => {
  const cases: Array<[Partial<UpdateStatus>, string]> = [
    [{ phase: "installing", version: "0.1.8" }, "Closing broadcast controls and starting the installer…"],
    [{ phase: "downloading", version: "0.1.8", downloaded: 500 }, "Downloading update…"],
    [{ phase: "downloading", version: "0.1.8", downloaded: 333, total: 1000 }, "Downloading update… 33%"],
    [{ phase: "downloading", version: "0.1.8", downloaded: 1000, total: 1000 }, "Verifying download…"],
    [{ phase: "downloading", version: "0.1.8", downloaded: 2000, total: 1000 }, "Verifying download…"],
    [{ phase: "ready", version: "0.1.8" }, "Veltrano 0.1.8 is ready to install."],
    [{ phase: "available", version: "0.1.8" }, "Veltrano 0.1.8 is available."],
    [{ phase: "checking" }, "Checking for updates…"],
    [{ phase: "current" }, "You’re up to date."],
    [{ phase: "idle" }, "Check for a newer version of Veltrano."],
  ];
  it.each(cases)("%o reads %s", (over, line) => {
    expect(statusLine(status(over))).toBe(line);
  });
});

describe("update texts", () => {
  it.each([
    ["beta", "Veltrano 0.1.7 · Beta updates"],
    ["stable", "Veltrano 0.1.7 · Stable updates"],
    ["nightly", "Veltrano 0.1.7 · Stable updates"],
  ])("channel %s", (channel, line) => {
    expect(channelLine(status({ channel }))).toBe(line);
  });

  it.each([
    [0, "0 MB downloaded. You can close this panel and keep scoring."],
    [3 * 1024 * 1024 - 1, "2 MB downloaded. You can close this panel and keep scoring."],
  ])("%i bytes", (downloaded, line) => {
    expect(downloadedLine(status({ downloaded }))).toBe(line);
  });

  it.each([
    [null, "Check for updates", "check_for_update"],
    [status({ phase: "current" }), "Check for updates", "check_for_update"],
    [status({ phase: "available", version: "0.1.8" }), "Download update", "download_update"],
    [status({ phase: "ready", version: "0.1.8" }), "Install and restart", "install_update"],
  ] as const)("main action %#", (s, label, command) => {
    expect(mainAction(s)).toEqual({ label, command });
  });

  it.each([
    ["checking", true, true],
    ["downloading", true, false],
    ["installing", true, false],
    ["ready", false, false],
    ["available", false, true],
    ["current", false, true],
    ["idle", false, true],
  ])("phase %s: busy %s, periodic check %s", (phase, busy, check) => {
    expect(phaseIsBusy(status({ phase }))).toBe(busy);
    expect(phaseAllowsCheck(status({ phase }))).toBe(check);
  });

  it("never checks when updates are disabled", () => {
    expect(phaseAllowsCheck(status({ enabled: false }))).toBe(false);
  });
});
