// The dart slots of the visit being played, as the scorer should see them:
// the zivar the server holds for it, then every tap made for it that is
// still on its way or was stopped. A tap shows at once in its slot, marked
// as saving, so that a scorer waiting on a slow answer never taps again; one
// that was held or refused stays in its slot, named as not sent.

import type { Dart } from "../../../records";
import { dartLabel } from "../../../display/match";
import { cursor, livePresses, sameVisit, turnNow, type Line, type Now, type Press, type Turn } from "./entryLine";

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
 * taps made for it, in pressed order, each in the slot of the dart it was
 * pressed as. While an undo is unanswered the visit is the one the undo
 * leads to, without the dart it takes back, so a tap made meanwhile shows in
 * the slot it will fill; where that cannot be told yet, a tap takes the next
 * free slot. The next slot is the one the next tap is for.
 */
export function turnSlots(pending: readonly Dart[], line: Line, now: Now): TurnSlot[] {
  const undoTo = line.undoing ? line.undoTo : null;
  const visit = undoTo ?? turnNow(now);
  const recorded = undoTo === null ? pending : recordedBefore(undoTo, pending, now);
  const darts: Array<{ dart: Dart; state: SlotState } | undefined> = recorded
    .slice(0, SLOTS)
    .map((dart) => ({ dart, state: "recorded" as const }));
  let free = recorded.length;
  for (const { press, state } of tapsInOrder(line, now)) {
    if (press.entry.kind !== "dart") continue;
    const place = press.turn === null ? free : sameVisit(press.turn, visit) ? press.turn.dart : -1;
    if (place < 0 || place >= SLOTS || darts[place] !== undefined) continue;
    darts[place] = { dart: press.entry.dart, state };
    free = place + 1;
  }
  const next = cursor(line, now);
  const nextSlot = next === null ? firstFree(darts) : sameVisit(next, visit) ? next.dart : -1;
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

/** The zivar recorded before `turn`'s dart in its visit: the one being played or the last one recorded. */
function recordedBefore(turn: Turn, pending: readonly Dart[], now: Now): readonly Dart[] {
  const current = turnNow(now);
  const darts = current !== null && sameVisit(turn, current) ? pending : (now.game?.history.at(-1)?.zivar ?? []);
  return darts.slice(0, turn.dart);
}

/**
 * The darts tapped ahead for a later visit while the one being played still
 * saves (a fourth tap while the third is on its way): they have no slot of
 * the row yet, so the scorer is told of them apart, with the side they are for.
 */
export function tapsAhead(line: Line, now: Now): { side: 0 | 1; darts: Dart[] } | null {
  const visit = (line.undoing ? line.undoTo : null) ?? turnNow(now);
  if (visit === null) return null;
  const ahead = tapsInOrder(line, now).filter(
    ({ press, state }) =>
      state !== "held" &&
      press.entry.kind === "dart" &&
      press.turn !== null &&
      press.turn.game === visit.game &&
      press.turn.set === visit.set &&
      press.turn.leg === visit.leg &&
      press.turn.visit > visit.visit,
  );
  const first = ahead[0]?.press.turn;
  if (first === undefined || first === null) return null;
  const darts = ahead.flatMap(({ press }) =>
    press.entry.kind === "dart" && press.turn?.visit === first.visit ? [press.entry.dart] : [],
  );
  return { side: first.side, darts };
}

/** The presses not yet recorded, in pressed order, with what each waits for. */
function tapsInOrder(line: Line, now: Now): Array<{ press: Press; state: SlotState }> {
  const taps: Array<{ press: Press; state: SlotState }> = [];
  if (line.limbo !== null) taps.push({ press: line.limbo.press, state: "unconfirmed" });
  if (line.flight !== null) taps.push({ press: line.flight.press, state: "saving" });
  for (const press of line.going) taps.push({ press, state: "saving" });
  for (const press of livePresses(line, now)) taps.push({ press, state: "held" });
  return taps.sort((a, b) => a.press.seq - b.press.seq);
}

function firstFree(darts: ReadonlyArray<unknown>): number {
  for (let i = 0; i < SLOTS; i += 1) if (darts[i] === undefined) return i;
  return -1;
}

/** True when two rows of slots show the same. */
export function sameSlots(a: readonly TurnSlot[], b: readonly TurnSlot[]): boolean {
  return a.length === b.length && a.every((slot, i) => sameSlot(slot, b[i]));
}

function sameSlot(a: TurnSlot, b: TurnSlot | undefined): boolean {
  return b !== undefined && a.label === b.label && a.state === b.state && a.next === b.next && a.title === b.title;
}
