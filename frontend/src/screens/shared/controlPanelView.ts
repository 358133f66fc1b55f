import type { Command, Snapshot } from "../../records";
import { clientName, type PageMode } from "../../session/mode";

export interface ControlPanelView {
  text: string;
  icon: "smartphone" | "laptop";
  button: string;
  command: Command;
  /** True when the button is off for reasons beyond the action-ready gate. */
  blocked: boolean;
  /** The line under the button, or "". */
  hint: string;
}

/**
 * Said under the button while an action whose outcome is unknown holds every
 * command back: its retry shows with the failed action, which may lie far
 * from this box (among a phone's entry notices, in the desk's banner).
 */
export const CONTROL_WAITS_FOR_RETRY = "Waiting for confirmation. Retry the same action first.";

/**
 * The scoring-control box: who scores, and the one button that claims or
 * releases control. The desktop can always take control; a phone only while
 * nobody holds it. `uncertain` is true while an action awaits its retry.
 */
export function controlPanelView(
  snapshot: Snapshot | null,
  deviceId: string,
  view: PageMode,
  uncertain: boolean,
): ControlPanelView {
  const controller = snapshot?.controller ?? null;
  const owns = controller !== null && controller.id === deviceId;
  const other = controller !== null && !owns;
  const phone = view === "phone";
  // Every phone sends the same name: to a phone, the one holding control is another phone.
  const otherPhone = phone && other && controller.name === clientName("phone");
  const text = owns
    ? "Scoring on this device"
    : otherPhone
      ? "Another phone has control"
      : other
        ? `${controller.name} has control`
        : "Scoring available";
  let button: string;
  let command: Command;
  if (owns) {
    button = "Release scoring control";
    command = { type: "release" };
  } else {
    button = !phone && other ? "Take over scoring" : "Score on this device";
    command = { type: "claim", force: !phone };
  }
  const blocked = phone && other;
  return {
    text,
    icon: phone ? "smartphone" : "laptop",
    button,
    command,
    blocked,
    hint: otherPhone
      ? "Release scoring control on that phone, or take over on the desktop."
      : blocked
        ? "Release scoring control on the desktop to use this phone."
        : uncertain
          ? CONTROL_WAITS_FOR_RETRY
          : "",
  };
}
