// The dart slots of the visit being played, as the scorer should see them:
// the zivar the server holds for it, then every tap made for one of its
// darts that is still on its way or was stopped. A tap shows at once in its
// slot, marked as saving, so that a scorer waiting on a slow answer never
// taps again; one that was held or refused stays in its slot, named as not
// sent; one whose slot another device filled is named apart.

import type { Dart } from "../../../records";
import { dartLabel } from "../../../display/match";
import { cursor, livePresses, sameVisit, turnNow, type Line, type Now, type Press } from "./entryLine";

/** Where a slot's dart is: recorded by the server, on its way, unconfirmed, or stopped. */
export type SlotState = "recorded" | "saving" | "unconfirmed" | "held";

export interface TurnSlot {
  title: string;
  /** The dart's label, or "—" for an empty slot. */
  label: string;
  /** What the slot's dart is waiting for; null for an empty slot. */
  state: SlotState | null;
  /** The slot the next tap fills. */
  next: boolean;
}

/** The words a slot's state is named with, beside its label. */
export const SLOT_STATE_WORDS: Record<SlotState, string> = {
  recorded: "",
  saving: "Saving…",
  unconfirmed: "Not confirmed",
  held: "Not sent",
};

const SLOTS = 3;

/**
 * The three slots of the visit being played: its recorded zivar, then the
 * taps made for it, each in the slot of the dart it was pressed as. While an
 * undo of a dart of this visit is unanswered, the slot of the dart it takes
 * back shows the tap made for it instead. A tap for another visit, or one
 * whose place waits for an undo's answer, is named apart, with its side. The
 * next slot is the one the next tap is for.
 */
export function turnSlots(pending: readonly Dart[], line: Line, now: Now): TurnSlot[] {
  const visit = turnNow(now);
  const undoTo = line.undoing && sameVisit(line.undoTo, visit) ? line.undoTo : null;
  const recorded = undoTo === null ? pending : pending.slice(0, undoTo.dart);
  const darts: Array<{ dart: Dart; state: SlotState } | undefined> = recorded
    .slice(0, SLOTS)
    .map((dart) => ({ dart, state: "recorded" as const }));
  for (const { press, state } of slotTaps(line, now)) {
    if (press.entry.kind === "dart" && press.turn !== null) darts[press.turn.dart] = { dart: press.entry.dart, state };
  }
  const next = cursor(line, now);
  const nextSlot = next !== null && sameVisit(next, visit) ? next.dart : -1;
  return Array.from({ length: SLOTS }, (_, i) => {
    const dart = darts[i];
    return {
      title: `DART ${i + 1}`,
      label: dart === undefined ? "—" : dartLabel(dart.dart),
      state: dart?.state ?? null,
      next: i === nextSlot && dart === undefined,
    };
  });
}

/**
 * The taps not yet recorded that the slots show: those made for a dart of
 * the visit being played whose slot holds no recorded dart (during an undo
 * of one of its darts, none from that dart on), the first for each slot.
 */
export function slotTaps(line: Line, now: Now): Array<{ press: Press; state: SlotState }> {
  const visit = turnNow(now);
  const game = now.game;
  if (visit === null || game === null) return [];
  const undoTo = line.undoing && sameVisit(line.undoTo, visit) ? line.undoTo : null;
  const recorded = undoTo === null ? game.pending.length : undoTo.dart;
  const taken = new Set<number>();
  const shown: Array<{ press: Press; state: SlotState }> = [];
  for (const tap of tapsInOrder(line, now)) {
    const turn = tap.press.turn;
    if (tap.press.entry.kind !== "dart" || turn === null || !sameVisit(turn, visit)) continue;
    if (turn.dart < recorded || turn.dart >= SLOTS || taken.has(turn.dart)) continue;
    taken.add(turn.dart);
    shown.push(tap);
  }
  return shown;
}

/**
 * Whether the taps the slots show as on their way win the leg once
 * recorded: taken in slot order from what the side has left, one of them
 * leaves nothing, with the finish the rules ask for, before any busts, or
 * a held one or an empty slot stops the rest.
 */
export function tapsMayWinLeg(line: Line, now: Now): boolean {
  const game = now.game;
  if (game === null || game.leg_winner !== null) return false;
  const doubleOut = game.config.finish_rule !== "straight";
  let left = game.scores[game.turn === 1 ? 1 : 0];
  const taps = slotTaps(line, now).sort((a, b) => (a.press.turn?.dart ?? 0) - (b.press.turn?.dart ?? 0));
  let dart = game.pending.length;
  for (const { press, state } of taps) {
    if (state === "held" || press.entry.kind !== "dart" || press.turn?.dart !== dart) return false;
    dart += 1;
    const { segment, multiplier } = press.entry.dart;
    const value = segment * multiplier;
    if (value === left) return !doubleOut || multiplier === 2;
    if (value > left || (doubleOut && left - value === 1)) return false;
    left -= value;
  }
  return false;
}

/** The presses not yet recorded, in pressed order, with what each waits for. */
function tapsInOrder(line: Line, now: Now): Array<{ press: Press; state: SlotState }> {
  const taps: Array<{ press: Press; state: SlotState }> = [];
  if (line.limbo !== null) taps.push({ press: line.limbo.press, state: "unconfirmed" });
  if (line.flight !== null) taps.push({ press: line.flight.press, state: "saving" });
  for (const press of line.going) taps.push({ press, state: "saving" });
  // One that may already have been recorded is not called unsent.
  for (const press of livePresses(line, now)) taps.push({ press, state: press.doubt ? "unconfirmed" : "held" });
  return taps.sort((a, b) => a.press.seq - b.press.seq);
}

/** True when two rows of slots show the same. */
export function sameSlots(a: readonly TurnSlot[], b: readonly TurnSlot[]): boolean {
  return a.length === b.length && a.every((slot, i) => sameSlot(slot, b[i]));
}

function sameSlot(a: TurnSlot, b: TurnSlot | undefined): boolean {
  return b !== undefined && a.label === b.label && a.state === b.state && a.next === b.next && a.title === b.title;
}
