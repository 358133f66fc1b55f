// Which screen fills the page, decided from the session and the shell's own
// navigation state; kept out of the components so the order of the rules is
// in one place.

import type { PageMode } from "../session/mode";

export type Tab = "home" | "match" | "broadcast" | "history";

export type MainScreen =
  | "startup-error"
  | "connecting"
  | "fixture-setup"
  | "match-setup"
  | "broadcast"
  | "history"
  | "home"
  | "fixture"
  | "match"
  | "waiting";

export interface ScreenInputs {
  mode: PageMode;
  tab: Tab;
  startupError: boolean;
  hasSnapshot: boolean;
  hasConnection: boolean;
  hasGame: boolean;
  hasFixture: boolean;
  matchSetupOpen: boolean;
  fixtureSetupOpen: boolean;
}

/** The Match tab shows Home while there is nothing to show and no setup form is open. */
export function shownTab(
  inputs: Pick<ScreenInputs, "tab" | "hasGame" | "hasFixture" | "matchSetupOpen" | "fixtureSetupOpen">,
): Tab {
  const setupOpen = inputs.matchSetupOpen || inputs.fixtureSetupOpen;
  if (inputs.tab === "match" && !inputs.hasGame && !inputs.hasFixture && !setupOpen) return "home";
  return inputs.tab;
}

export function mainScreen(inputs: ScreenInputs): MainScreen {
  if (inputs.startupError) return "startup-error";
  if (!inputs.hasSnapshot) return "connecting";
  const desktop = inputs.mode === "desktop";
  const tab = shownTab(inputs);
  if (desktop && inputs.fixtureSetupOpen) return "fixture-setup";
  if (desktop && inputs.matchSetupOpen) return "match-setup";
  if (desktop && tab === "broadcast" && inputs.hasConnection) return "broadcast";
  if (desktop && tab === "history") return "history";
  if (desktop && (tab === "home" || (!inputs.hasGame && !inputs.hasFixture))) return "home";
  if (inputs.hasFixture) return "fixture";
  if (inputs.hasGame) return "match";
  return "waiting";
}

/** The header's connection indicator. */
export function connectionLabel(connected: boolean, startupError: boolean): string {
  if (connected) return "Connected";
  if (startupError) return "Disconnected";
  return "Connecting";
}
