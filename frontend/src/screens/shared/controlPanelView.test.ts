// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Controller } from "../../records";
import { snapshot } from "../../testing/records";
import { CONTROL_WAITS_FOR_RETRY, controlPanelView, type ControlPanelView } from "./controlPanelView";

const ME = "11111111-1111-4111-8111-111111111111";
const mine: Controller = { id: ME, name: "Desktop scorer" };
const theirs: Controller = { id: "22222222-2222-4222-8222-222222222222", name: "Phone scorer" };

describe("controlPanelView", () => {
  // prettier-ignore
  const cases: Array<[string, "desktop" | "phone", Controller | null, Omit<ControlPanelView, "icon">]> = [
    ["desktop, nobody", "desktop", null, { text: "Scoring available", button: "Score on this device", command: { type: "claim", force: true }, blocked: false, hint: "" }],
    ["desktop, owns", "desktop", mine, { text: "Scoring on this device", button: "Release scoring control", command: { type: "release" }, blocked: false, hint: "" }],
    ["desktop, a phone has it", "desktop", theirs, { text: "Phone scorer has control", button: "Take over scoring", command: { type: "claim", force: true }, blocked: false, hint: "" }],
    ["phone, nobody", "phone", null, { text: "Scoring available", button: "Score on this device", command: { type: "claim", force: false }, blocked: false, hint: "" }],
    ["phone, owns", "phone", { ...mine, name: "Phone scorer" }, { text: "Scoring on this device", button: "Release scoring control", command: { type: "release" }, blocked: false, hint: "" }],
    [
      "phone, the desktop has it",
      "phone",
      { ...theirs, name: "Desktop scorer" },
      { text: "Desktop scorer has control", button: "Score on this device", command: { type: "claim", force: false }, blocked: true, hint: "Release scoring control on the desktop to use this phone." },
    ],
    [
      // Every phone is "Phone scorer": naming it would tell this phone nothing.
      "phone, another phone has it",
      "phone",
      theirs,
      {
        text: "Another phone has control",
        button: "Score on this device",
        command: { type: "claim", force: false },
        blocked: true,
        hint: "Release scoring control on that phone, or take over on the desktop.",
      },
    ],
  ];
  it.each(cases)("%s", (_name, view, controller, expected) => {
    const result = controlPanelView(snapshot({ controller }), ME, view, false);
    expect(result).toEqual({ ...expected, icon: view === "phone" ? "smartphone" : "laptop" });
  });

  // An action awaiting its retry holds the button back (the action-ready
  // gate): the box says so, unless who holds control keeps it off anyway,
  // which its own line tells and the retry would not change.
  it.each(cases)("%s, an action awaiting its retry", (_name, view, controller, expected) => {
    const result = controlPanelView(snapshot({ controller }), ME, view, true);
    const hint = expected.blocked ? expected.hint : CONTROL_WAITS_FOR_RETRY;
    expect(result).toEqual({ ...expected, hint, icon: view === "phone" ? "smartphone" : "laptop" });
  });
});
