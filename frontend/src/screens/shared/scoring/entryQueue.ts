// The score entry's line of presses, run against the session: a plain store
// read through `useSyncExternalStore`. What it decides lives in entryLine.ts
// as pure transitions; this sends what they say to send, one request at a
// time and each with the newest revision, and feeds the answers back.

import type { Command, Dart } from "../../../records";
import {
  answerCheckout,
  answered,
  cancelCheckout,
  canSend,
  canSendHeld,
  chooseMultiplier,
  clearField,
  clearHeld,
  cursor,
  EMPTY_LINE,
  finishedPresses,
  legOpen,
  livePresses,
  multiplierNow,
  nextSend,
  observe,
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
  type Line,
  type Now,
  type Over,
  type Press,
  type QueuedEntry,
  type Send,
} from "./entryLine";
import { numberDart, pressKey, type KeypadKey, type Multiplier } from "./entry";
import { sameSlots, tapsAhead, turnSlots, type TurnSlot } from "./turnSlots";

export { entryLabel, type QueuedEntry } from "./entryLine";

/** What the queue needs of the session. */
export interface EntryPort {
  /** The session as it is now, not as it was last drawn. */
  latest(): Now;
  /** Sends a command; resolves true when the server accepted it. `press` is the press it records, if any. */
  submit(command: Command, press?: Press): Promise<boolean>;
}

/** What the entry panel shows of the queue. */
export interface EntryState {
  /** The turn total field. */
  typed: string;
  /** The field's total is for the turn being played, with nothing before it on its way. */
  typedForNow: boolean;
  multiplier: Multiplier;
  /** The total whose checkout question is open, or null. */
  checkout: string | null;
  /** Presses going once the request before them was accepted. */
  going: readonly QueuedEntry[];
  /** Presses a failure, or a turn that did not come, stopped: they go only when the scorer sends them. */
  held: readonly QueuedEntry[];
  /** Whether Send would record a held press now, for the side it was made for. */
  canSendHeld: boolean;
  /**
   * Presses of a turn recorded without them, or of a visit another side now
   * throws, by the side they were made for: they can only be cleared.
   */
  stray: readonly StrayGroup[];
  /** Presses left from a leg or game that is over: they can only be cleared. */
  finished: readonly QueuedEntry[];
  /** Whether `finished` were for a game that is over, not only a leg. */
  finishedGame: boolean;
  /** True while a request of the queue is in flight. */
  sending: boolean;
  /** True while an undo of this panel is in flight. */
  undoing: boolean;
  /** The dart slots of the visit being played, with the taps made for it. */
  slots: readonly TurnSlot[];
  /** The darts tapped for the next visit while this one still saves, and whose they are. */
  ahead: { side: 0 | 1; darts: readonly Dart[] } | null;
}

export interface StrayGroup {
  side: 0 | 1;
  over: Exclude<Over, "finished">;
  entries: readonly QueuedEntry[];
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
    this.line = undoAnswered(observe(this.line, after), after, accepted);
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
    const answer = accepted
      ? ({ kind: "accepted" } as const)
      : now.uncertainId !== null
        ? ({ kind: "unconfirmed", requestId: now.uncertainId } as const)
        : ({ kind: "refused" } as const);
    this.line = answered(observe(this.line, now), now, answer);
    this.drive();
    return accepted;
  }

  private view(now: Now): EntryState {
    const line = this.line;
    const finished = finishedPresses(line, now);
    const field = line.field;
    return {
      typed: field.text,
      typedForNow:
        field.text !== "" &&
        sameTurn(field.turn, turnNow(now)) &&
        sameTurn(field.turn, cursor(line, now)) &&
        legOpen(field.turn, now),
      multiplier: multiplierNow(line, now),
      checkout: line.asking !== null && line.asking.entry.kind === "total" ? line.asking.entry.text : null,
      going: line.going.map((p) => p.entry),
      held: livePresses(line, now).map((p) => p.entry),
      canSendHeld: canSendHeld(line, now),
      stray: strayGroups(line, now).map((g) => ({
        side: g.side,
        over: g.over === "recorded" ? "recorded" : "otherSide",
        entries: g.presses.map((p) => p.entry),
      })),
      finished: finished.map((p) => p.entry),
      finishedGame: finished.some((p) => p.turn !== null && p.turn.game !== now.gameId),
      sending: line.flight !== null,
      undoing: line.undoing,
      slots: turnSlots(now.game?.pending ?? [], line, now),
      ahead: tapsAhead(line, now),
    };
  }

  private changed(): void {
    const next = this.view(this.port.latest());
    if (sameState(next, this.state)) return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }
}

function sameState(a: EntryState, b: EntryState): boolean {
  return (
    a.typed === b.typed &&
    a.typedForNow === b.typedForNow &&
    a.multiplier === b.multiplier &&
    a.checkout === b.checkout &&
    a.sending === b.sending &&
    a.undoing === b.undoing &&
    a.finishedGame === b.finishedGame &&
    a.canSendHeld === b.canSendHeld &&
    sameStray(a.stray, b.stray) &&
    sameEntries(a.going, b.going) &&
    sameEntries(a.held, b.held) &&
    sameEntries(a.finished, b.finished) &&
    sameSlots(a.slots, b.slots) &&
    sameAhead(a.ahead, b.ahead)
  );
}

function sameAhead(a: EntryState["ahead"], b: EntryState["ahead"]): boolean {
  if (a === null || b === null) return a === b;
  return (
    a.side === b.side &&
    a.darts.length === b.darts.length &&
    a.darts.every((dart, i) => dart.segment === b.darts[i]?.segment && dart.multiplier === b.darts[i]?.multiplier)
  );
}

function sameStray(a: readonly StrayGroup[], b: readonly StrayGroup[]): boolean {
  return (
    a.length === b.length &&
    a.every((group, i) => {
      const other = b[i] as StrayGroup;
      return group.side === other.side && group.over === other.over && sameEntries(group.entries, other.entries);
    })
  );
}

function sameEntries(a: readonly QueuedEntry[], b: readonly QueuedEntry[]): boolean {
  return a.length === b.length && a.every((entry, i) => entry === b[i]);
}

/** The game a snapshot's scoring is about, told apart from the one before it. */
export function gameIdentity(recordId: string | null, completedGames: number): string {
  return `${recordId ?? ""}#${completedGames}`;
}
