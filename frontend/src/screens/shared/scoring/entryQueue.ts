// The score entry's line of presses, run against the session: a plain store
// read through `useSyncExternalStore`. What it decides lives in entryLine.ts
// as pure transitions; this sends what they say to send, one request at a
// time and each with the newest revision, and feeds the answers back.

import type { Command, Dart, Snapshot } from "../../../records";
import {
  answerCheckout,
  answered,
  cancelCheckout,
  canSend,
  canSendHeld,
  chooseMultiplier,
  clearField,
  clearHeld,
  clearPresses,
  cursor,
  EMPTY_LINE,
  finishedPresses,
  front,
  heldHead,
  legOpen,
  livePresses,
  multiplierNow,
  nameOf,
  nextSend,
  observe,
  playing,
  recordBust,
  recordDart,
  recordTotal,
  sameTurn,
  sendHeld,
  strayGroups,
  turnNow,
  typeText,
  undoAnswered,
  undoSent,
  unplacedPresses,
  type Answer,
  type Line,
  type Now,
  type Press,
  type QueuedEntry,
  type Send,
  type Turn,
} from "./entryLine";
import { numberDart, pressKey, type KeypadKey, type Multiplier } from "./entry";
import { sameSlots, slotTaps, tapsMayWinLeg, turnSlots, type TurnSlot } from "./turnSlots";

export { entryLabel, type QueuedEntry } from "./entryLine";

/** What the queue needs of the session. */
export interface EntryPort {
  /** The session as it is now, not as it was last drawn. */
  latest(): Now;
  /** Sends a command; resolves true when the server accepted it. `press` is the press it records, if any. */
  submit(command: Command, press?: Press): Promise<boolean>;
}

/** Presses of one side, in the order of their places. */
export interface SideRun {
  side: 0 | 1;
  /** That side's name in the game the presses were made in. */
  name: string;
  /** They may already have been recorded (an unconfirmed request dropped unanswered). */
  doubt: boolean;
  entries: readonly QueuedEntry[];
}

/** Presses on their way that no slot shows: saving, or waiting for the retry of an unconfirmed one. */
export interface WayRun extends SideRun {
  state: "saving" | "unconfirmed";
}

/** What the entry panel shows of the queue. */
export interface EntryState {
  /** The turn total field. */
  typed: string;
  /**
   * Whose total the field takes (the typed one, or the next one typed), and
   * what that side leaves after it and the totals before it on their way;
   * `forNow` when it is the turn being played, with nothing before it on its
   * way. Null while an undo whose outcome cannot be foreseen saves.
   */
  field: { side: 0 | 1; forNow: boolean; remaining: number } | null;
  multiplier: Multiplier;
  /** The total whose checkout question is open, or null. */
  checkout: string | null;
  /** Presses going once the request before them was accepted. */
  going: readonly QueuedEntry[];
  /** Presses on their way that the slots do not show, by side. */
  onWay: readonly WayRun[];
  /** Presses a failure, or a turn that did not come, stopped: they go only when the scorer sends them. */
  held: readonly QueuedEntry[];
  /** The same, by side, in the order of their places. */
  heldRuns: readonly SideRun[];
  /** Whether Send would record the first held press now, at its own place. */
  canSendHeld: boolean;
  /** The side whose turn the first held press waits for, when that turn has not come. */
  sendWaitsFor: 0 | 1 | null;
  /**
   * Presses whose place was recorded without them, or whose visit another
   * side now throws, by the side they were made for: they can only be cleared.
   */
  stray: readonly StrayGroup[];
  /** Presses left from a leg or game that is over: they can only be cleared. */
  finished: readonly QueuedEntry[];
  /** The same, by side. */
  finishedRuns: readonly SideRun[];
  /** Whether `finished` were for a game that is over, not only a leg. */
  finishedGame: boolean;
  /** The presses `finished` names, for its Clear. */
  finishedSeqs: readonly number[];
  /** Presses made during an undo whose outcome cannot be foreseen, waiting for its answer to take their place. */
  unplaced: readonly QueuedEntry[];
  /** The same, by the side at turn when they were pressed. */
  unplacedRuns: readonly SideRun[];
  /** Presses made for the turn an undo would have led to, which was refused: they can only be cleared. */
  undone: readonly QueuedEntry[];
  /** The same, by the side at turn when they were pressed. */
  undoneRuns: readonly SideRun[];
  /** The presses `undone` names, for its Clear. */
  undoneSeqs: readonly number[];
  /** True while a request of the queue is in flight. */
  sending: boolean;
  /** True while an undo of this panel is in flight. */
  undoing: boolean;
  /** The dart slots of the visit being played, with the taps made for it. */
  slots: readonly TurnSlot[];
  /** A dart on its way for the visit being played wins the leg once recorded. */
  legMayEnd: boolean;
}

export interface StrayGroup {
  side: 0 | 1;
  name: string;
  over: "recorded" | "otherSide";
  doubt: boolean;
  entries: readonly QueuedEntry[];
  /** The presses it names, for its Clear. */
  seqs: readonly number[];
}

export class EntryQueue {
  private line: Line = EMPTY_LINE;
  private state: EntryState;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly port: EntryPort) {
    this.line = observe(this.line, port.latest());
    this.state = this.view(port.latest());
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): EntryState => this.state;

  /** Every press the line still holds (in flight, unconfirmed, asked, going or held), in no set order. */
  presses(): Array<{ press: Press; held: boolean }> {
    const line = this.line;
    const all: Press[] = [];
    if (line.flight !== null) all.push(line.flight.press);
    if (line.limbo !== null && line.limbo.press !== line.asking) all.push(line.limbo.press);
    if (line.asking !== null) all.push(line.asking);
    return [
      ...[...all, ...line.going].map((press) => ({ press, held: false })),
      ...line.held.map((press) => ({ press, held: true })),
    ];
  }

  /** The place the pad's multiplier was chosen for; null while that waits for an undo's answer. */
  multiplierPlace(): Turn | null {
    return this.line.multiplier.turn;
  }

  /** A change of the field: its whole new text. */
  type(text: string): void {
    this.apply((line, now) => typeText(line, now, text));
  }

  /** A key of the keypad. */
  press(key: KeypadKey): void {
    this.type(pressKey(this.line.field.text, key));
  }

  chooseMultiplier(multiplier: Multiplier): void {
    this.apply((line, now) => chooseMultiplier(line, now, multiplier));
  }

  /** Record turn: the typed total joins the line; an empty field records nothing. */
  record(): void {
    this.apply(recordTotal);
  }

  /** Record bust: a whole turn that scored nothing, whatever was typed. */
  bust(): void {
    this.apply(recordBust);
  }

  /** A number of the dart pad, with the multiplier chosen for the visit it is for. */
  number(segment: number): void {
    this.apply((line, now) => recordDart(line, now, numberDart(segment, multiplierNow(line, now))));
  }

  dart(dart: Dart): void {
    this.apply((line, now) => recordDart(line, now, dart));
  }

  /** The answer to the checkout question; resolves true once the checkout was recorded. */
  answerCheckout(zivar: number): Promise<boolean> {
    const now = this.port.latest();
    const step = answerCheckout(observe(this.line, now), now, zivar);
    this.line = step.line;
    this.changed();
    return step.send === null ? Promise.resolve(false) : this.dispatch(step.send);
  }

  /** Cancel of the checkout question: its total comes back, and what followed it waits for the scorer. */
  cancelCheckout(): void {
    this.apply(cancelCheckout);
  }

  /** Sends what was held, in order, from the turn being played. */
  sendHeld(): void {
    this.apply(sendHeld);
  }

  /** Drops the held presses of the leg being played. */
  clearHeld(): void {
    this.apply((line, now) => clearHeld(line, now, "live"));
  }

  /** Drops the presses left from a leg or game that is over. */
  clearFinished(): void {
    this.apply((line, now) => clearHeld(line, now, "finished"));
  }

  /** Drops the presses of a turn recorded without them, or now another side's. */
  clearStray(): void {
    this.apply((line, now) => clearHeld(line, now, "stray"));
  }

  /** A notice's Clear: drops exactly the held presses it names (`seqs` of the state it was drawn from). */
  clear(seqs: readonly number[]): void {
    this.apply((line) => clearPresses(line, seqs));
  }

  /** The mode switch starts the turn's entry afresh. */
  clearTyped(): void {
    this.apply(clearField);
  }

  /** Undo through the line: what is pressed until its answer is for the turn it leads to. Resolves true when accepted. */
  async undo(): Promise<boolean> {
    const now = this.port.latest();
    this.line = observe(this.line, now);
    if (!canSend(this.line, now) || this.line.going.length > 0) return false;
    this.line = undoSent(this.line, now);
    this.changed();
    const accepted = await this.port.submit({ type: "undo" });
    const after = this.port.latest();
    this.line = undoAnswered(observe(this.line, after), after, answerOf(accepted, after));
    this.drive();
    return accepted;
  }

  /** Follows the session and sends the next press when it can take it; called whenever the session changes. */
  drive(): void {
    const now = this.port.latest();
    const step = nextSend(observe(this.line, now), now);
    this.line = step.line;
    this.changed();
    if (step.send !== null) void this.dispatch(step.send);
  }

  private apply(change: (line: Line, now: Now) => Line): void {
    const now = this.port.latest();
    this.line = change(observe(this.line, now), now);
    this.drive();
  }

  private async dispatch(send: NonNullable<Send>): Promise<boolean> {
    this.changed();
    const accepted = await this.port.submit(send.command, send.press);
    const now = this.port.latest();
    this.line = answered(observe(this.line, now), now, answerOf(accepted, now));
    this.drive();
    return accepted;
  }

  private view(now: Now): EntryState {
    const line = this.line;
    const finished = finishedPresses(line, now);
    const live = livePresses(line, now);
    const unplaced = unplacedPresses(line).filter((p) => p.over === undefined);
    const undone = unplacedPresses(line).filter((p) => p.over === "undone");
    const head = heldHead(line, now);
    const taps = slotTaps(line, now);
    const inSlots = new Set(taps.map((t) => t.press));
    const way: Array<{ press: Press; state: WayRun["state"] }> = front(line)
      .filter((press) => !inSlots.has(press) && press.turn !== null)
      .map((press) => ({ press, state: press === line.limbo?.press ? "unconfirmed" : "saving" }));
    return {
      typed: line.field.text,
      field: fieldOwner(line, now),
      multiplier: multiplierNow(line, now),
      checkout: line.asking !== null && line.asking.entry.kind === "total" ? line.asking.entry.text : null,
      going: line.going.map((p) => p.entry),
      onWay: runs(way, (a, b) => a.state === b.state).map(({ side, name, doubt, entries, items }) => ({
        side,
        name,
        doubt,
        entries,
        state: items[0]?.state ?? "saving",
      })),
      held: live.map((p) => p.entry),
      heldRuns: sideRuns(live),
      canSendHeld: canSendHeld(line, now),
      sendWaitsFor: head !== null && !head.now && head.press.turn !== null ? head.press.turn.side : null,
      stray: strayGroups(line, now).map((g) => ({
        side: g.side,
        name: g.name,
        over: g.over === "recorded" ? "recorded" : "otherSide",
        doubt: g.doubt,
        entries: g.presses.map((p) => p.entry),
        seqs: g.presses.map((p) => p.seq),
      })),
      finished: finished.map((p) => p.entry),
      finishedRuns: sideRuns(finished),
      finishedGame: finished.some((p) => p.turn !== null && p.turn.game !== now.gameId),
      finishedSeqs: finished.map((p) => p.seq),
      unplaced: unplaced.map((p) => p.entry),
      unplacedRuns: sideRuns(unplaced),
      undone: undone.map((p) => p.entry),
      undoneRuns: sideRuns(undone),
      undoneSeqs: undone.map((p) => p.seq),
      sending: line.flight !== null,
      undoing: line.undoing,
      slots: turnSlots(now.game?.pending ?? [], line, now),
      legMayEnd: tapsMayWinLeg(line, now),
    };
  }

  private changed(): void {
    const next = this.view(this.port.latest());
    if (sameState(next, this.state)) return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }
}

/** How a request of the line was answered, as the session tells it once the request has settled. */
function answerOf(accepted: boolean, now: Now): Answer {
  if (accepted) return { kind: "accepted" };
  if (now.uncertainId !== null) return { kind: "unconfirmed", requestId: now.uncertainId };
  return { kind: "refused" };
}

/**
 * Presses grouped into runs of one side of one game, all in doubt or none
 * (and, with `same`, of one kind), in the order given; each run with its
 * side, that side's name in the presses' own game, and entries.
 */
function runs<T extends { press: Press }>(
  items: readonly T[],
  same: (a: T, b: T) => boolean = () => true,
): Array<SideRun & { items: T[] }> {
  const out: Array<SideRun & { items: T[] }> = [];
  for (const item of items) {
    const side = item.press.who.side;
    const name = nameOf(item.press);
    const doubt = item.press.doubt === true;
    const last = out.at(-1);
    const first = last?.items[0];
    if (
      last !== undefined &&
      first !== undefined &&
      last.side === side &&
      last.name === name &&
      last.doubt === doubt &&
      same(first, item)
    ) {
      last.items.push(item);
      last.entries = [...last.entries, item.press.entry];
    } else {
      out.push({ side, name, doubt, entries: [item.press.entry], items: [item] });
    }
  }
  return out;
}

function sideRuns(presses: readonly Press[]): SideRun[] {
  return runs(presses.map((press) => ({ press }))).map(({ side, name, doubt, entries }) => ({
    side,
    name,
    doubt,
    entries,
  }));
}

/**
 * Whose total the field takes and what that side would leave: the side
 * whose place the typed total (or the next one typed) is for, less the
 * totals on their way or held for that side before it.
 */
function fieldOwner(line: Line, now: Now): EntryState["field"] {
  const game = now.game;
  const place: Turn | null = line.field.text === "" ? cursor(line, now) : line.field.turn;
  if (game === null || place === null || !legOpen(place, now)) return null;
  const side = place.side;
  let remaining = game.scores[side];
  for (const press of [...front(line), ...livePresses(line, now)]) {
    const turn = press.turn;
    if (turn === null || turn.side !== side || press.entry.kind !== "total" || turn.visit >= place.visit) continue;
    const left = remaining - Number(press.entry.text);
    if (left >= 0) remaining = left;
  }
  const at = turnNow(now);
  const forNow = sameTurn(place, at) && sameTurn(place, playing(line, now));
  return { side, forNow, remaining };
}

function sameRuns(a: readonly SideRun[], b: readonly SideRun[]): boolean {
  return (
    a.length === b.length &&
    a.every((run, i) => {
      const other = b[i] as SideRun & { over?: string; state?: string };
      const mine = run as SideRun & { over?: string; state?: string };
      return (
        run.side === other.side &&
        run.name === other.name &&
        run.doubt === other.doubt &&
        mine.over === other.over &&
        mine.state === other.state &&
        sameEntries(run.entries, other.entries)
      );
    })
  );
}

function sameField(a: EntryState["field"], b: EntryState["field"]): boolean {
  if (a === null || b === null) return a === b;
  return a.side === b.side && a.forNow === b.forNow && a.remaining === b.remaining;
}

function sameState(a: EntryState, b: EntryState): boolean {
  return (
    a.typed === b.typed &&
    sameField(a.field, b.field) &&
    a.multiplier === b.multiplier &&
    a.checkout === b.checkout &&
    a.sending === b.sending &&
    a.undoing === b.undoing &&
    a.legMayEnd === b.legMayEnd &&
    a.finishedGame === b.finishedGame &&
    a.canSendHeld === b.canSendHeld &&
    a.sendWaitsFor === b.sendWaitsFor &&
    sameRuns(a.stray, b.stray) &&
    sameRuns(a.onWay, b.onWay) &&
    sameRuns(a.heldRuns, b.heldRuns) &&
    sameRuns(a.finishedRuns, b.finishedRuns) &&
    sameEntries(a.going, b.going) &&
    sameEntries(a.held, b.held) &&
    sameEntries(a.finished, b.finished) &&
    sameEntries(a.unplaced, b.unplaced) &&
    sameEntries(a.undone, b.undone) &&
    sameRuns(a.unplacedRuns, b.unplacedRuns) &&
    sameRuns(a.undoneRuns, b.undoneRuns) &&
    sameSeqs(a.finishedSeqs, b.finishedSeqs) &&
    sameSeqs(a.undoneSeqs, b.undoneSeqs) &&
    a.stray.every((g, i) => sameSeqs(g.seqs, b.stray[i]?.seqs ?? [])) &&
    sameSlots(a.slots, b.slots)
  );
}

function sameSeqs(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((seq, i) => seq === b[i]);
}

function sameEntries(a: readonly QueuedEntry[], b: readonly QueuedEntry[]): boolean {
  return a.length === b.length && a.every((entry, i) => entry === b[i]);
}

/**
 * The game a snapshot's scoring is about: the id the server gives every game
 * it starts, never another's, even one started afresh in the same place of a
 * fixture. A state kept from before the server named its games is told by
 * its record and the games played.
 */
export function gameIdentity(snapshot: Pick<Snapshot, "game_id" | "record_id" | "fixture"> | null): string {
  if (snapshot?.game_id != null) return `game:${snapshot.game_id}`;
  return `${snapshot?.record_id ?? ""}#${snapshot?.fixture?.completed.length ?? 0}`;
}
