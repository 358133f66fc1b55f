// What a refused action tells its user when another device got there first.
// The server refuses such an action as a stale revision ("The match changed
// on another device…") or for want of control; when the state shows that
// control went to another device, the loser is told that instead, in words
// that fit what it tried.

import { dartLabel } from "../display/match";
import type { Command, Controller, Snapshot } from "../records";
import { clientName, type PageMode } from "./mode";

/** A refused action as the session keeps it. */
export interface Refusal {
  command: Command;
  /** The server's message. */
  message: string;
  /** The id of the device that held scoring control when the action was sent. */
  controllerAtSend: string | null;
}

// Commands only the device holding scoring control may send.
const CONTROLLED: ReadonlyArray<Command["type"]> = [
  "score",
  "undo",
  "change_rules",
  "unstart_fixture_game",
  "fixture_starting_side",
  "scorer_lineup",
  "scorer_start_game",
  "scorer_starting_side",
];

/**
 * The device holding control as seen from `view`: every phone sends the same
 * name, so a phone calls another phone "Another phone".
 */
export function controllerLabel(controller: Controller, view: PageMode): string {
  if (controller.name === clientName("desktop")) return "The desktop";
  if (controller.name === clientName("phone")) return view === "phone" ? "Another phone" : "A phone";
  return controller.name;
}

/**
 * The part of the state a refusal of `command` speaks of, as a text to
 * compare: the record and the device holding control always, and the part
 * the command changes. The refusal's message stands while this stays as it
 * was when the server judged it: a visit on the board does not end a refused
 * roster change, but a new game or control changing hands ends every refusal.
 */
export function refusalSubject(refusal: Omit<Refusal, "message">, snapshot: Snapshot): string {
  return JSON.stringify([snapshot.record_id, snapshot.controller?.id ?? null, commandSubject(refusal, snapshot)]);
}

function commandSubject({ command, controllerAtSend }: Omit<Refusal, "message">, snapshot: Snapshot): unknown {
  switch (command.type) {
    case "new_match":
    case "restore_history":
    case "new_fixture":
      return null;
    // A claim lost to another device is old news once the game has moved on
    // too (the control box names the holder). One refused while control
    // stayed where it was (a take-over that met a phone's dart twice) says
    // nothing of the game: it stands until the scorer acts.
    case "claim":
      return (snapshot.controller?.id ?? null) === controllerAtSend ? null : snapshot.game;
    case "release":
    case "reset_pairing":
    case "score":
    case "undo":
    case "change_rules":
    case "unstart_fixture_game":
    case "fixture_starting_side":
    case "scorer_starting_side":
      return snapshot.game;
    case "correct_result":
      return [snapshot.game, snapshot.fixture?.completed ?? null];
    case "save_format":
    case "delete_format":
      return snapshot.formats;
    case "save_team":
    case "delete_team":
      return snapshot.teams;
    // The sheet and the lineups, and whether the game on the board is over:
    // the turns of that game are no news to them.
    case "fixture_rosters":
    case "fixture_lineup":
    case "move_fixture_game":
    case "start_fixture_game":
    case "scorer_lineup":
    case "scorer_start_game":
      return [snapshot.fixture, snapshot.game === null ? "no game" : snapshot.game.winner];
    case "hold_fixture_overlay":
      return snapshot.overlay_hold;
    case "set_overlay_mode":
    case "set_overlay_size":
      return snapshot.overlay_settings;
  }
}

/** What did not happen, for a controlled command that was refused. */
function notDone(command: Command): string {
  if (command.type === "undo") return "Nothing was undone.";
  if (command.type !== "score") return "Your change was not saved.";
  const input = command.input;
  if (input.type === "next_leg") return "The next leg was not started.";
  if (input.type === "dart") return `Your dart ${dartLabel(input.dart)} was not recorded.`;
  if (input.bust) return "Your bust was not recorded.";
  return `Your visit of ${input.score} was not recorded.`;
}

/**
 * The message of `refusal` against the newest `snapshot`: when control is
 * now held by another device (the refusal's real cause), who took it and what
 * was not recorded; otherwise the server's own message.
 */
export function refusalText(refusal: Refusal, snapshot: Snapshot | null, deviceId: string, view: PageMode): string {
  const controller = snapshot?.controller ?? null;
  if (controller === null || controller.id === deviceId) return refusal.message;
  // Control that stayed where it was is not the cause.
  if (controller.id === refusal.controllerAtSend) return refusal.message;
  const holder = controllerLabel(controller, view);
  if (refusal.command.type === "claim") return `${holder} took scoring control first.`;
  if (refusal.controllerAtSend === deviceId && CONTROLLED.includes(refusal.command.type)) {
    return `${holder} took scoring control. ${notDone(refusal.command)}`;
  }
  return refusal.message;
}
