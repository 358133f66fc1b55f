// What the scorer types and taps for the coming turns, kept in order while
// the visit before saves. The keys stay live while a request is in flight,
// so nothing pressed then is lost: the typed total waits in its field, and
// each Record turn, bust or dart goes once the one before it was accepted,
// one request at a time and each with the newest revision (the session sends
// them). A total is judged against what is left when its turn comes, not
// when it was typed. A refused or unconfirmed request stops the line: what
// was not sent stays in view for the scorer to send or clear.

import type { Command, Dart, Match, ScoreAction } from "../../../records";
import { dartLabel } from "../../../display/match";
import {
  BUST_VISIT,
  checkoutVisit,
  numberDart,
  pressKey,
  submitTotal,
  turnKey,
  type KeypadKey,
  type Multiplier,
} from "./entry";

/** One press that records something: a turn total, a bust or a dart. */
export type QueuedEntry = { kind: "total"; text: string } | { kind: "bust" } | { kind: "dart"; dart: Dart };

/** The session as it is now, not as it was last drawn. */
export interface EntryView {
  /** A request may go now: connected, holding control, nothing in flight or unconfirmed. */
  sendable: boolean;
  /** This device holds scoring control. */
  owns: boolean;
  /** A request waits for its retry: its outcome is unknown. */
  uncertain: boolean;
  /** The game of the newest snapshot. */
  game: Match | null;
}

/** What the queue needs of the session. */
export interface EntryPort {
  latest(): EntryView;
  /** Sends a command; resolves true when the server accepted it. */
  submit(command: Command): Promise<boolean>;
}

/** What the entry panel shows of the queue. */
export interface EntryState {
  /** The turn total field. */
  typed: string;
  multiplier: Multiplier;
  /** The total whose checkout question is open, or null. */
  checkout: string | null;
  /** Entries going once the request before them was accepted. */
  going: readonly QueuedEntry[];
  /** Entries a failure stopped: they go only when the scorer sends them. */
  held: readonly QueuedEntry[];
  /** True while a request of the queue is in flight. */
  sending: boolean;
}

/** How an entry reads in the list of entries not sent: "45", "bust", "T20". */
export function entryLabel(entry: QueuedEntry): string {
  if (entry.kind === "total") return entry.text;
  if (entry.kind === "bust") return "bust";
  return dartLabel(entry.dart);
}

function remainingOf(game: Match): number {
  return game.scores[game.turn === 1 ? 1 : 0];
}

const scoreCommand = (input: ScoreAction): Command => ({ type: "score", input });

/**
 * The entry of the coming turns: the typed total, the dart multiplier and
 * the presses waiting to be sent. A plain store, read through
 * `useSyncExternalStore`; it sends through `port` and reads the session
 * from it at the moment it sends.
 */
export class EntryQueue {
  private typed = "";
  // The field holds a total that was not recorded (refused, its checkout
  // question cancelled, or waiting behind a failure): Record turn sends it
  // ahead of what is held.
  private returned = false;
  // Typed or chosen while earlier presses were on their way: it belongs to a
  // later turn, so the turn those presses end does not clear it.
  private typedAhead = false;
  private multiplier: Multiplier = 1;
  private multiplierAhead = false;
  private waiting: QueuedEntry[] = [];
  // How many of `waiting` may go; the rest wait for the scorer. Null: all.
  private released: number | null = null;
  private sending: QueuedEntry | null = null;
  private asking: { text: string; turn: string } | null = null;
  private seenTurn: string | null = null;
  private state: EntryState;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly port: EntryPort) {
    this.state = this.view();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): EntryState => this.state;

  /** A change of the field: its whole new text. */
  type(text: string): void {
    if (text === "") {
      this.returned = false;
      this.typedAhead = false;
    } else if (this.typed === "") {
      this.typedAhead = this.onTheirWay();
    }
    this.typed = text;
    this.changed();
  }

  /** A key of the keypad. */
  press(key: KeypadKey): void {
    this.type(pressKey(this.typed, key));
  }

  chooseMultiplier(multiplier: Multiplier): void {
    this.multiplier = multiplier;
    this.multiplierAhead = this.onTheirWay();
    this.changed();
  }

  /** Record turn: the typed total joins the line; an empty field records nothing. */
  record(): void {
    if (this.typed === "") return;
    this.enqueueTurn({ kind: "total", text: this.typed });
  }

  /** Record bust: a whole turn that scored nothing, whatever was typed. */
  bust(): void {
    this.enqueueTurn({ kind: "bust" });
  }

  /** A number of the dart pad, with the multiplier chosen now. */
  number(segment: number): void {
    this.dart(numberDart(segment, this.multiplier));
  }

  dart(dart: Dart): void {
    this.waiting = [...this.waiting, { kind: "dart", dart }];
    this.changed();
    this.drive();
  }

  /** The answer to the checkout question; resolves true once the checkout was recorded. */
  async answerCheckout(zivar: number): Promise<boolean> {
    const asked = this.asking;
    if (asked === null || this.sending !== null || !this.port.latest().sendable) return false;
    return this.dispatch({ kind: "total", text: asked.text }, scoreCommand(checkoutVisit(asked.text, zivar)), true);
  }

  /** Cancel of the checkout question: its total comes back, and what followed it waits for the scorer. */
  cancelCheckout(): void {
    const asked = this.asking;
    if (asked === null || this.sending !== null) return;
    this.asking = null;
    this.giveBack([{ kind: "total", text: asked.text }, ...this.waiting], false);
    this.changed();
  }

  /** Sends what a failure held, in order. */
  sendHeld(): void {
    this.released = null;
    this.changed();
    this.drive();
  }

  /** Drops what a failure held. */
  clearHeld(): void {
    if (this.released === null) return;
    this.waiting = this.waiting.slice(0, this.released);
    this.released = null;
    this.changed();
  }

  /** Nothing more goes without the scorer: the connection went, or control. */
  hold(): void {
    if (this.waiting.length === 0) return;
    this.released = 0;
    this.changed();
  }

  /**
   * This device lost scoring control: the field and the checkout question go,
   * as a total typed here will not be recorded; presses still waiting stay in
   * view as not sent.
   */
  controlLost(): void {
    this.typed = "";
    this.returned = false;
    this.typedAhead = false;
    this.asking = null;
    this.hold();
    this.changed();
  }

  /** The mode switch starts the turn's entry afresh. */
  clearTyped(): void {
    this.type("");
  }

  /**
   * A new turn in the newest snapshot (another side, set or leg, or one more
   * visit): the field and the multiplier start afresh unless they were set
   * for it while the presses before it were on their way, and a checkout
   * question asked for another turn closes.
   */
  observeTurn(): void {
    const game = this.port.latest().game;
    const turn = game === null ? null : turnKey(game);
    if (turn === this.seenTurn) return;
    this.seenTurn = turn;
    if (this.asking !== null && this.asking.turn !== turn) this.asking = null;
    if (!this.typedAhead) {
      this.typed = "";
      this.returned = false;
    }
    if (!this.multiplierAhead) this.multiplier = 1;
    if (!this.onTheirWay()) {
      // Nothing more is on its way: what the field holds is for this turn.
      this.typedAhead = false;
      this.multiplierAhead = false;
    }
    this.changed();
  }

  /** Sends the next press when the session can take it; called again whenever the session changes. */
  drive(): void {
    if (this.sending !== null || this.asking !== null) return;
    if (this.waiting.length === 0 || this.released === 0) return;
    const now = this.port.latest();
    if (!now.sendable) return;
    const game = now.game;
    if (game === null || game.leg_winner !== null) {
      // The leg is over: the server would refuse every press of it.
      this.hold();
      return;
    }
    const [head, ...rest] = this.waiting as [QueuedEntry, ...QueuedEntry[]];
    this.waiting = rest;
    if (this.released !== null) this.released -= 1;
    if (head.kind !== "total") {
      void this.dispatch(
        head,
        scoreCommand(head.kind === "bust" ? BUST_VISIT : { type: "dart", dart: head.dart }),
        false,
      );
      return;
    }
    const step = submitTotal(head.text, remainingOf(game), now.sendable);
    if (step.kind === "send") {
      void this.dispatch(head, scoreCommand(step.input), false);
    } else if (step.kind === "ask_checkout") {
      this.asking = { text: head.text, turn: turnKey(game) };
      this.changed();
    }
  }

  private enqueueTurn(entry: QueuedEntry): void {
    // A total given back after a failure is the turn it was typed for: it
    // goes ahead of what the failure held, which still waits.
    if (this.released !== null && this.returned) {
      this.waiting = [entry, ...this.waiting];
      this.released += 1;
    } else {
      this.waiting = [...this.waiting, entry];
    }
    this.typed = "";
    this.returned = false;
    this.typedAhead = false;
    this.changed();
    this.drive();
  }

  private async dispatch(entry: QueuedEntry, command: Command, checkout: boolean): Promise<boolean> {
    this.sending = entry;
    this.changed();
    const accepted = await this.port.submit(command);
    this.sending = null;
    if (accepted) {
      if (checkout) this.asking = null;
      this.observeTurn();
      this.changed();
      this.drive();
      return true;
    }
    const now = this.port.latest();
    if (checkout) {
      // The question stays open beside the refusal or the retry.
      this.hold();
    } else {
      // A refused press was not recorded and comes back first; an unconfirmed
      // one stays with the session's retry. A device that lost control is told
      // what was refused and is not offered it again.
      const refused = !now.uncertain && now.owns ? [entry] : [];
      this.giveBack([...refused, ...this.waiting], now.uncertain);
    }
    this.changed();
    return false;
  }

  /**
   * Stops the line at `rest`: a total at its head goes back into an empty
   * field (`ahead` when it belongs after an unconfirmed request), and the
   * others wait for the scorer.
   */
  private giveBack(rest: QueuedEntry[], ahead: boolean): void {
    const [head] = rest;
    if (head?.kind === "total" && this.typed === "" && this.port.latest().owns) {
      this.typed = head.text;
      this.returned = true;
      this.typedAhead = ahead;
      rest = rest.slice(1);
    }
    this.waiting = rest;
    this.released = rest.length > 0 ? 0 : null;
  }

  private onTheirWay(): boolean {
    const going = this.released === null ? this.waiting.length : this.released;
    return this.sending !== null || this.asking !== null || going > 0;
  }

  private view(): EntryState {
    const split = this.released ?? this.waiting.length;
    return {
      typed: this.typed,
      multiplier: this.multiplier,
      checkout: this.asking?.text ?? null,
      going: this.waiting.slice(0, split),
      held: this.waiting.slice(split),
      sending: this.sending !== null,
    };
  }

  private changed(): void {
    // Once nothing is held, whatever joins the line goes.
    if (this.released !== null && this.released >= this.waiting.length) this.released = null;
    const next = this.view();
    const same =
      next.typed === this.state.typed &&
      next.multiplier === this.state.multiplier &&
      next.checkout === this.state.checkout &&
      next.sending === this.state.sending &&
      sameEntries(next.going, this.state.going) &&
      sameEntries(next.held, this.state.held);
    if (same) return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }
}

function sameEntries(a: readonly QueuedEntry[], b: readonly QueuedEntry[]): boolean {
  return a.length === b.length && a.every((entry, i) => entry === b[i]);
}
