// The line of presses between the scorer and the server, as pure data and
// pure transitions. Every press carries the turn it was made for (game, set,
// leg, visit, dart and the side throwing), worked out when it is pressed from
// the turn the presses before it lead to. A press goes only when the server's
// turn is the one it was made for; one whose turn did not come (a bust before
// it, a refusal, an undo that failed) is held and named, and goes only when
// the scorer sends it, and only ever for its own side; one whose leg or game
// is over, or whose turn was recorded without it, is never sent at all.
// The typed total and the dart multiplier carry their turn too, so a
// total typed ahead survives the turns before it and a multiplier chosen for
// one visit never reaches the next.

import type { Command, Dart, Match, ScoreAction } from "../../../records";
import { dartLabel } from "../../../display/match";
import { BUST_VISIT, checkoutVisit, isCheckoutTotal, plainVisit, type Multiplier } from "./entry";

/** One press that records something: a turn total, a bust or a dart. */
export type QueuedEntry = { kind: "total"; text: string } | { kind: "bust" } | { kind: "dart"; dart: Dart };

/** A place in a game: the visit by its number in the game, the dart by its number in the visit, and whose visit it is. */
export interface Turn {
  game: string;
  set: number;
  leg: number;
  visit: number;
  dart: number;
  side: 0 | 1;
}

/**
 * Why a held press can never be sent, only cleared: its leg or game is
 * over; the visit it was for was recorded without it; or another side
 * throws the visit it was for (the first throw changed).
 */
export type Over = "finished" | "recorded" | "otherSide";

export interface Press {
  /** Pressed order: a later press has a higher number. */
  seq: number;
  entry: QueuedEntry;
  /** The turn it was made for; null while an undo it waits for, whose outcome cannot be foreseen, is unanswered. */
  turn: Turn | null;
  /** Set once a held press is found unsendable; it stays so whatever is undone afterwards. */
  over?: Over;
}

/** The session as it is now. */
export interface Now {
  game: Match | null;
  /** Tells one game from another: a new match, the next game of a fixture. */
  gameId: string;
  connected: boolean;
  owns: boolean;
  /** Some request is in flight, this line's or another. */
  busy: boolean;
  /** The id of the request whose outcome is unknown, or null. */
  uncertainId: string | null;
}

export interface Line {
  /** The turn total field and the turn its text was typed for. */
  field: { text: string; turn: Turn | null };
  /** The dart multiplier and the visit it was chosen for. */
  multiplier: { value: Multiplier; turn: Turn | null };
  /** The press whose request is in flight, with what it sent. */
  flight: { press: Press; checkout: boolean } | null;
  /** The press whose request went unconfirmed: the session holds it for its retry. */
  limbo: { press: Press; checkout: boolean; requestId: string } | null;
  /** The checkout total whose question is open. */
  asking: Press | null;
  /** Going in order, each once the one before it was accepted. */
  going: readonly Press[];
  /** Stopped: they go only when the scorer sends them. */
  held: readonly Press[];
  /** An undo of this panel is in flight: what is pressed now is for the turn it leads to. */
  undoing: boolean;
  /** The turn that undo leads to, when it can be told beforehand. */
  undoTo: Turn | null;
  /** The turn last seen, to tell a change of turn. */
  seen: Turn | null;
  nextSeq: number;
}

export const EMPTY_LINE: Line = {
  field: { text: "", turn: null },
  multiplier: { value: 1, turn: null },
  flight: null,
  limbo: null,
  asking: null,
  going: [],
  held: [],
  undoing: false,
  undoTo: null,
  seen: null,
  nextSeq: 1,
};

/** How an entry reads in the list of entries not sent: "45", "bust", "T20". */
export function entryLabel(entry: QueuedEntry): string {
  if (entry.kind === "total") return entry.text;
  if (entry.kind === "bust") return "bust";
  return dartLabel(entry.dart);
}

/** The turn the game is at now, or null without a game. */
export function turnNow(now: Now): Turn | null {
  const game = now.game;
  if (game === null) return null;
  return {
    game: now.gameId,
    set: game.set,
    leg: game.leg,
    visit: game.history.length,
    dart: game.pending.length,
    side: game.turn === 1 ? 1 : 0,
  };
}

export function sameTurn(a: Turn | null, b: Turn | null): boolean {
  return sameVisit(a, b) && a?.dart === b?.dart;
}

export function sameVisit(a: Turn | null, b: Turn | null): boolean {
  if (a === null || b === null) return false;
  return a.game === b.game && a.set === b.set && a.leg === b.leg && a.visit === b.visit && a.side === b.side;
}

/** The turn after `press`, if it is recorded: a total or bust ends the visit, as does a visit's third dart. */
export function after(turn: Turn, entry: QueuedEntry): Turn {
  if (entry.kind === "dart" && turn.dart < 2) return { ...turn, dart: turn.dart + 1 };
  return { ...turn, visit: turn.visit + 1, dart: 0, side: turn.side === 1 ? 0 : 1 };
}

/**
 * The turn an undo sent now leads back to: the dart before in the open
 * visit, else the last visit of this leg as it was before its last dart or
 * total; null when it cannot be told (the leg has no visit yet).
 */
export function undoLeadsTo(now: Now): Turn | null {
  const turn = turnNow(now);
  const game = now.game;
  if (turn === null || game === null) return null;
  if (turn.dart > 0) return { ...turn, dart: turn.dart - 1 };
  const last = game.history.at(-1);
  if (last === undefined || last.set !== game.set || last.leg !== game.leg) return null;
  const dart = Math.max(0, last.zivar.length - 1);
  return { ...turn, visit: turn.visit - 1, dart, side: last.player === 1 ? 1 : 0 };
}

/** True when the leg of `turn` is still being played. */
export function legOpen(turn: Turn | null, now: Now): boolean {
  if (turn === null) return true;
  const game = now.game;
  return (
    game !== null &&
    game.leg_winner === null &&
    turn.game === now.gameId &&
    turn.set === game.set &&
    turn.leg === game.leg
  );
}

/**
 * Why a held press can no longer be sent, or null while it can: a press
 * named so once stays so (`over`); otherwise its leg or game is over, the
 * game has moved past its visit, or its visit is another side's now.
 */
export function overOf(press: Press, now: Now): Over | null {
  if (press.over !== undefined) return press.over;
  const turn = press.turn;
  if (turn === null) return null;
  if (!legOpen(turn, now)) return "finished";
  const at = turnNow(now) as Turn;
  if (turn.visit < at.visit) return "recorded";
  if (turn.visit === at.visit && turn.side !== at.side) return "otherSide";
  return null;
}

/** Held presses of a leg or game that is over: they can only be cleared. */
export function finishedPresses(line: Line, now: Now): Press[] {
  return line.held.filter((p) => overOf(p, now) === "finished");
}

/** Held presses of a turn recorded without them, or now another side's: they can only be cleared. */
export function strayPresses(line: Line, now: Now): Press[] {
  return line.held.filter((p) => {
    const over = overOf(p, now);
    return over === "recorded" || over === "otherSide";
  });
}

/** Held presses of the leg being played, for turns still to come: the scorer may send them. */
export function livePresses(line: Line, now: Now): Press[] {
  return line.held.filter((p) => overOf(p, now) === null);
}

/** The stray presses by the side they were made for, and why, in pressed order of each group's first. */
export function strayGroups(line: Line, now: Now): Array<{ side: 0 | 1; over: Over; presses: Press[] }> {
  const groups: Array<{ side: 0 | 1; over: Over; presses: Press[] }> = [];
  for (const press of strayPresses(line, now)) {
    const side = press.turn?.side ?? 0;
    const over = overOf(press, now) as Over;
    const group = groups.find((g) => g.side === side && g.over === over);
    if (group === undefined) groups.push({ side, over, presses: [press] });
    else group.presses.push(press);
  }
  return groups;
}

/** Names every held press that can no longer be sent, so that nothing undone later makes it sendable again. */
function nameOver(line: Line, now: Now): Line {
  let changed = false;
  const held = line.held.map((p) => {
    if (p.over !== undefined) return p;
    const over = overOf(p, now);
    if (over === null) return p;
    changed = true;
    return { ...p, over };
  });
  return changed ? { ...line, held } : line;
}

/** The presses on their way, unanswered or asked about: in front of anything held. */
function front(line: Line): Press[] {
  const presses: Press[] = [];
  if (line.limbo !== null) presses.push(line.limbo.press);
  if (line.flight !== null) presses.push(line.flight.press);
  if (line.asking !== null && line.asking !== line.limbo?.press) presses.push(line.asking);
  presses.push(...line.going);
  return presses;
}

/** True when `press`, held, comes before `turn` or at it, or cannot be placed: nothing for `turn` may pass it. */
function heldBefore(press: Press, turn: Turn | null): boolean {
  return press.turn === null || turn === null || press.turn.visit <= turn.visit;
}

/**
 * The turn the next press is for: the turn after the last press on its way,
 * else the game's turn now (during an undo, the turn it leads to); a press
 * held for this turn or before puts the next one behind the held ones, while
 * presses held for later turns let the turn being played go first. Null
 * while an undo whose outcome cannot be foreseen is unanswered.
 */
export function cursor(line: Line, now: Now): Turn | null {
  if (line.undoing && line.undoTo === null) return null;
  const last = front(line).at(-1);
  let next: Turn | null;
  if (last !== undefined) next = last.turn === null ? null : after(last.turn, last.entry);
  else next = line.undoing ? line.undoTo : turnNow(now);
  const live = livePresses(line, now);
  if (live.some((p) => heldBefore(p, next))) {
    const lastHeld = live.at(-1) as Press;
    return lastHeld.turn === null ? null : after(lastHeld.turn, lastHeld.entry);
  }
  return next;
}

/** The multiplier the pad uses now: the one chosen for the visit the next dart is for, else Single. */
export function multiplierNow(line: Line, now: Now): Multiplier {
  const next = cursor(line, now);
  if (next === null) return line.multiplier.turn === null ? line.multiplier.value : 1;
  return sameVisit(line.multiplier.turn, next) ? line.multiplier.value : 1;
}

/** Nothing the scorer made waits for an answer or a turn: no press on its way, no question, no undo. */
function settled(line: Line): boolean {
  return (
    line.flight === null && line.limbo === null && line.asking === null && line.going.length === 0 && !line.undoing
  );
}

/** A request may go now. */
export function canSend(line: Line, now: Now): boolean {
  return (
    now.connected &&
    now.owns &&
    !now.busy &&
    now.uncertainId === null &&
    now.game !== null &&
    line.flight === null &&
    line.limbo === null &&
    line.asking === null &&
    !line.undoing
  );
}

/** A change of the field: its whole new text. Text typed into an empty field is for the turn the next press is for. */
export function typeText(line: Line, now: Now, text: string): Line {
  if (text === line.field.text) return line;
  const turn = text === "" ? null : line.field.text === "" ? cursor(line, now) : line.field.turn;
  return { ...line, field: { text, turn } };
}

export function chooseMultiplier(line: Line, now: Now, value: Multiplier): Line {
  return { ...line, multiplier: { value, turn: cursor(line, now) } };
}

/** Record turn: the typed total joins the line; an empty field records nothing. */
export function recordTotal(line: Line, now: Now): Line {
  if (line.field.text === "") return line;
  return recordVisit(line, now, { kind: "total", text: line.field.text });
}

/** Record bust: a whole turn that scored nothing, whatever was typed: the bust takes the typed total's turn. */
export function recordBust(line: Line, now: Now): Line {
  if (line.field.text === "") return addPress(line, now, { kind: "bust" }, cursor(line, now), false);
  return recordVisit(line, now, { kind: "bust" });
}

/**
 * A whole visit for the typed total's turn. A total or bust for the turn
 * being played (a refused total given back to be put right) goes ahead of
 * what a failure held for later turns: it is the visit the heading asks for.
 */
function recordVisit(line: Line, now: Now, entry: QueuedEntry): Line {
  const turn = line.field.turn;
  const cleared = { ...line, field: { text: "", turn: null } };
  if (turn === null && !line.undoing) return addPress(cleared, now, entry, null, true);
  return addPress(cleared, now, entry, turn, false);
}

/** A dart of the pad. */
export function recordDart(line: Line, now: Now, dart: Dart): Line {
  return addPress(line, now, { kind: "dart", dart }, cursor(line, now), false);
}

function addPress(line: Line, now: Now, entry: QueuedEntry, turn: Turn | null, hold: boolean): Line {
  const press: Press = { seq: line.nextSeq, entry, turn };
  const next = { ...line, nextSeq: line.nextSeq + 1 };
  // Nothing passes a press held for its turn or one before it; nothing goes
  // while the connection is down or a request's outcome is unknown.
  const stopped =
    hold ||
    livePresses(line, now).some((p) => heldBefore(p, turn)) ||
    !now.connected ||
    now.uncertainId !== null ||
    line.limbo !== null;
  if (stopped) return { ...next, held: [...line.held, press] };
  return { ...next, going: [...line.going, press] };
}

/** What the line sends next, if anything may go. */
export type Send = { press: Press; command: Command; checkout: boolean } | null;

/**
 * Decides what goes next: the first press waiting, when the server's turn is
 * the one it was made for. A checkout total opens its question instead; a
 * press whose turn did not come stops the line; one whose leg is over is
 * held as over, with everything after it.
 */
export function nextSend(line: Line, now: Now): { line: Line; send: Send } {
  const [head, ...rest] = line.going;
  if (head === undefined || !canSend(line, now)) return { line, send: null };
  const game = now.game as Match;
  if (!legOpen(head.turn, now) || !sameTurn(head.turn, turnNow(now))) {
    return { line: nameOver({ ...line, going: [], held: [...line.going, ...line.held] }, now), send: null };
  }
  const go = (input: ScoreAction): { line: Line; send: Send } => ({
    line: { ...line, going: rest, flight: { press: head, checkout: false } },
    send: { press: head, command: { type: "score", input }, checkout: false },
  });
  if (head.entry.kind === "dart") return go({ type: "dart", dart: head.entry.dart });
  if (head.entry.kind === "bust") return go(BUST_VISIT);
  const text = head.entry.text;
  if (isCheckoutTotal(text, game.scores[game.turn === 1 ? 1 : 0])) {
    return { line: { ...line, going: rest, asking: head }, send: null };
  }
  return go(plainVisit(text));
}

/** The answer to the checkout question: its total goes as a checkout with that many zivar. */
export function answerCheckout(line: Line, now: Now, zivar: number): { line: Line; send: Send } {
  const press = line.asking;
  if (press === null || press.entry.kind !== "total") return { line, send: null };
  if (!canSend({ ...line, asking: null }, now) || !sameTurn(press.turn, turnNow(now))) return { line, send: null };
  return {
    line: { ...line, asking: null, flight: { press, checkout: true } },
    send: { press, command: { type: "score", input: checkoutVisit(press.entry.text, zivar) }, checkout: true },
  };
}

/** Cancel of the checkout question: its total comes back, and what followed it waits for the scorer. */
export function cancelCheckout(line: Line): Line {
  const press = line.asking;
  if (press === null) return line;
  // Its request is unconfirmed: the question closes, and the retry's answer says whether it comes back.
  if (line.limbo?.press === press) return { ...line, asking: null };
  return giveBack({ ...line, asking: null, going: [], held: [...line.going, ...line.held] }, press);
}

/** A refused or withdrawn total goes back into an empty field for its turn; anything else is held first. */
function giveBack(line: Line, press: Press): Line {
  if (press.entry.kind === "total" && line.field.text === "") {
    return { ...line, field: { text: press.entry.text, turn: press.turn } };
  }
  return { ...line, held: [press, ...line.held] };
}

/** How the server answered the request in flight. */
export type Answer = { kind: "accepted" } | { kind: "refused" } | { kind: "unconfirmed"; requestId: string };

export function answered(line: Line, now: Now, answer: Answer): Line {
  const flight = line.flight;
  if (flight === null) return line;
  const base = { ...line, flight: null };
  if (answer.kind === "accepted") return base;
  // Whatever was to follow waits for the scorer.
  const stopped = { ...base, going: [], held: [...line.going, ...line.held] };
  if (answer.kind === "unconfirmed") {
    // The question of a checkout stays open beside its retry.
    return {
      ...stopped,
      limbo: { press: flight.press, checkout: flight.checkout, requestId: answer.requestId },
      asking: flight.checkout ? flight.press : stopped.asking,
    };
  }
  // A refused checkout keeps its question beside the refusal.
  if (flight.checkout) return { ...stopped, asking: flight.press };
  // A device that lost control is told what was refused and not offered it again.
  if (!now.owns) return stopped;
  return giveBack(stopped, flight.press);
}

/** An undo of this panel went; presses made until its answer are for the turn it leads to. */
export function undoSent(line: Line, now: Now): Line {
  return { ...line, undoing: true, undoTo: undoLeadsTo(now) };
}

/**
 * The undo's answer. Accepted: the presses made meanwhile are for the turn
 * the game is at now and after. Otherwise they were made for a turn that did
 * not come: they are held, and a total typed meanwhile stays in its field
 * without a turn, so Record holds it too.
 */
export function undoAnswered(line: Line, now: Now, accepted: boolean): Line {
  if (!line.undoing) return line;
  const base = { ...line, undoing: false, undoTo: null };
  if (!accepted) {
    const waiting = base.going.filter((p) => p.turn === null);
    return {
      ...base,
      going: base.going.filter((p) => p.turn !== null),
      held: [...base.held, ...waiting],
    };
  }
  let turn = turnNow(now);
  const place = (p: Press): Press => {
    if (p.turn !== null || turn === null) return p;
    const placed = { ...p, turn };
    turn = after(turn, p.entry);
    return placed;
  };
  const going = base.going.map(place);
  const held = base.held.map(place);
  const field = base.field.text !== "" && base.field.turn === null ? { ...base.field, turn } : base.field;
  const multiplier = base.multiplier.turn === null ? { ...base.multiplier, turn } : base.multiplier;
  return { ...base, going, held, field, multiplier };
}

/**
 * The held presses that Send would place, from the turn the game is at now
 * in pressed order: each takes the next turn, as long as that turn is its
 * own side's; the first that would land on another side stops them.
 */
function placeHeld(line: Line, now: Now): { placed: Press[]; next: Turn | null } {
  let turn = turnNow(now);
  const placed: Press[] = [];
  if (turn === null || !settled(line)) return { placed, next: turn };
  for (const press of livePresses(line, now)) {
    if (press.turn !== null && press.turn.side !== turn.side) break;
    placed.push({ ...press, turn });
    turn = after(turn, press.entry);
  }
  return { placed, next: turn };
}

/** Send may go: a held press would be recorded now, for its own side. */
export function canSendHeld(line: Line, now: Now): boolean {
  return placeHeld(line, now).placed.length > 0;
}

/** The scorer sends what was held: in pressed order, from the turn the game is at now, each for its own side. */
export function sendHeld(line: Line, now: Now): Line {
  const { placed, next } = placeHeld(line, now);
  if (placed.length === 0) return line;
  const oldNext = cursor(line, now);
  const sent = new Set(placed.map((p) => p.seq));
  const held = line.held.filter((p) => !sent.has(p.seq));
  // A total typed, or a multiplier chosen, for the turn after the held
  // presses follows them, when they all go.
  const all = held.every((p) => overOf(p, now) !== null);
  const field =
    all && line.field.text !== "" && sameTurn(line.field.turn, oldNext) ? { ...line.field, turn: next } : line.field;
  const multiplier =
    all && sameVisit(line.multiplier.turn, oldNext) ? { ...line.multiplier, turn: next } : line.multiplier;
  return { ...line, going: placed, held, field, multiplier };
}

/** The scorer drops held presses: those that may still be sent, those of a leg that is over, or the stray ones. */
export function clearHeld(line: Line, now: Now, which: "live" | "finished" | "stray"): Line {
  const drop =
    which === "live"
      ? livePresses(line, now)
      : which === "finished"
        ? finishedPresses(line, now)
        : strayPresses(line, now);
  if (drop.length === 0) return line;
  return { ...line, held: line.held.filter((p) => !drop.includes(p)) };
}

/** The mode switch starts the turn's entry afresh. */
export function clearField(line: Line): Line {
  return line.field.text === "" ? line : { ...line, field: { text: "", turn: null } };
}

/**
 * Follows the session: a request left unconfirmed is settled once its retry
 * was answered; a change of turn that no press of this line made (an undo,
 * another device) takes the total typed for the turn that went, and closes a
 * question asked for it; a connection or control that went stops the line.
 */
export function observe(line: Line, now: Now): Line {
  let next = line;
  const limbo = next.limbo;
  if (limbo !== null && now.uncertainId !== limbo.requestId && !now.busy && now.game !== null) {
    // Answered: recorded when the game has moved on from its turn and holds
    // it there; moved on without it (another device scored after taking
    // control), it is held and named; else refused.
    const moved = !sameTurn(limbo.press.turn, turnNow(now));
    next = { ...next, limbo: null };
    if (moved && recordedAt(limbo.press, now)) {
      if (limbo.checkout) next = { ...next, asking: null };
    } else if (moved) {
      const asking = next.asking === limbo.press ? null : next.asking;
      next = { ...next, asking, held: [limbo.press, ...next.held] };
    } else if (next.asking === limbo.press) {
      // A refused checkout keeps its question open beside the refusal.
    } else if (now.owns) {
      next = giveBack(next, limbo.press);
    }
  }
  const turn = turnNow(now);
  if (!sameTurn(turn, next.seen)) {
    const ours = next.flight !== null || next.limbo !== null;
    if (!ours && next.field.text !== "" && sameTurn(next.field.turn, next.seen)) {
      next = { ...next, field: { text: "", turn: null } };
    }
    if (sideChanged(next.seen, turn)) {
      // The other side throws the visit now (the first throw changed): what
      // was typed or chosen was for the other order of play.
      next = { ...next, field: { text: "", turn: null }, multiplier: { value: 1, turn: null } };
    }
    if (next.asking !== null && next.flight === null && next.limbo === null && !sameTurn(next.asking.turn, turn)) {
      next = { ...next, asking: null, held: [next.asking, ...next.held] };
    }
    next = { ...next, seen: turn };
  }
  if (next.field.text !== "" && next.field.turn !== null && !legOpen(next.field.turn, now)) {
    // A total typed for a leg or game that is over is named with the presses left from it.
    const press: Press = { seq: next.nextSeq, entry: { kind: "total", text: next.field.text }, turn: next.field.turn };
    next = { ...next, field: { text: "", turn: null }, held: [...next.held, press], nextSeq: next.nextSeq + 1 };
  }
  const withheld = next.asking !== null && next.flight === null && next.limbo === null;
  if (!now.owns && (next.field.text !== "" || withheld || next.going.length > 0)) {
    // A total typed here will not be recorded: the field goes; presses wait in view.
    next = {
      ...next,
      field: { text: "", turn: null },
      asking: withheld ? null : next.asking,
      going: [],
      held: [...(withheld && next.asking !== null ? [next.asking] : []), ...next.going, ...next.held],
    };
  } else if (!now.connected && next.going.length > 0) {
    next = { ...next, going: [], held: [...next.going, ...next.held] };
  }
  next = nameOver(next, now);
  return sameLine(next, line) ? line : next;
}

/** The game holds `press` at the turn it was made for: that dart, or a visit of that side with that total or bust. */
function recordedAt(press: Press, now: Now): boolean {
  const turn = press.turn;
  const game = now.game;
  if (turn === null || game === null || turn.game !== now.gameId) return false;
  const visit = game.history[turn.visit];
  const entry = press.entry;
  if (entry.kind === "dart") {
    const dart = visit === undefined ? game.pending[turn.dart] : visit.zivar[turn.dart];
    return dart !== undefined && dart.segment === entry.dart.segment && dart.multiplier === entry.dart.multiplier;
  }
  if (visit === undefined || visit.player !== turn.side) return false;
  return entry.kind === "bust" ? visit.bust : !visit.bust && visit.score === Number(entry.text);
}

/** The same visit of the same leg, thrown now by the other side. */
function sideChanged(before: Turn | null, now: Turn | null): boolean {
  return (
    before !== null &&
    now !== null &&
    before.game === now.game &&
    before.set === now.set &&
    before.leg === now.leg &&
    before.visit === now.visit &&
    before.side !== now.side
  );
}

function sameLine(a: Line, b: Line): boolean {
  return (
    a.field === b.field &&
    a.multiplier === b.multiplier &&
    a.flight === b.flight &&
    a.limbo === b.limbo &&
    a.asking === b.asking &&
    a.going === b.going &&
    a.held === b.held &&
    a.undoing === b.undoing &&
    a.nextSeq === b.nextSeq &&
    (sameTurn(a.seen, b.seen) || (a.seen === null && b.seen === null))
  );
}
