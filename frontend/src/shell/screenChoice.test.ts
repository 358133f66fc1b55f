// @vitest-environment node
import { describe, expect, it } from "vitest";
import { connectionLabel, mainScreen, shownTab, type MainScreen, type ScreenInputs } from "./screenChoice";

const base: ScreenInputs = {
  mode: "desktop",
  tab: "match",
  startupError: false,
  hasSnapshot: true,
  hasConnection: true,
  hasGame: false,
  hasFixture: false,
  matchSetupOpen: false,
  fixtureSetupOpen: false,
};

describe("mainScreen", () => {
  // prettier-ignore
  const cases: Array<[string, Partial<ScreenInputs>, MainScreen]> = [
    ["a start-up error wins over everything", { startupError: true, hasGame: true, matchSetupOpen: true }, "startup-error"],
    ["no snapshot yet", { hasSnapshot: false }, "connecting"],
    ["desktop with nothing shows Home although the tab is Match", {}, "home"],
    ["desktop fixture setup before match setup", { fixtureSetupOpen: true, matchSetupOpen: true }, "fixture-setup"],
    ["desktop match setup", { matchSetupOpen: true, hasGame: true }, "match-setup"],
    ["desktop Broadcast tab", { tab: "broadcast", hasGame: true }, "broadcast"],
    ["Broadcast tab without a connection falls through", { tab: "broadcast", hasConnection: false, hasGame: true }, "match"],
    ["desktop History tab", { tab: "history" }, "history"],
    ["desktop Home tab with a game", { tab: "home", hasGame: true }, "home"],
    ["desktop game", { hasGame: true }, "match"],
    ["desktop fixture before its game", { hasGame: true, hasFixture: true }, "fixture"],
    ["phone waits without a game", { mode: "phone" }, "waiting"],
    ["phone ignores desktop tabs and forms", { mode: "phone", tab: "history", matchSetupOpen: true, hasGame: true }, "match"],
    ["phone fixture", { mode: "phone", hasFixture: true }, "fixture"],
  ];
  it.each(cases)("%s", (_name, over, screen) => {
    expect(mainScreen({ ...base, ...over })).toBe(screen);
  });
});

describe("shownTab", () => {
  it.each([
    [{ tab: "match", hasGame: false, hasFixture: false, matchSetupOpen: false, fixtureSetupOpen: false }, "home"],
    [{ tab: "match", hasGame: false, hasFixture: false, matchSetupOpen: true, fixtureSetupOpen: false }, "match"],
    [{ tab: "match", hasGame: true, hasFixture: false, matchSetupOpen: false, fixtureSetupOpen: false }, "match"],
    [{ tab: "history", hasGame: false, hasFixture: false, matchSetupOpen: false, fixtureSetupOpen: false }, "history"],
  ] as const)("%o shows %s", (inputs, tab) => {
    expect(shownTab(inputs)).toBe(tab);
  });
});

describe("connectionLabel", () => {
  it.each([
    [true, false, "Connected"],
    [true, true, "Connected"],
    [false, true, "Disconnected"],
    [false, false, "Connecting"],
  ])("connected %s, start-up error %s: %s", (connected, error, label) => {
    expect(connectionLabel(connected, error)).toBe(label);
  });
});
