// The line of presses between the scorer and the server, as pure data and
// pure transitions. Every press carries the place it was made for (game,
// set, leg, visit, dart and the side throwing), worked out when it is
// pressed from the place the presses before it lead to, and never changed
// afterwards; only a press made while an undo saves whose outcome cannot be
// foreseen takes its place later, from the undo's answer. A press goes only
// when the server's turn is its place. One whose place has not come yet (a
// refusal, a drop, a turn before it not recorded) is held and named, and
// goes only when the scorer sends it and the game is at its place. One whose
// place the game has passed (another device filled it, its leg or game is
// over, the undo it was pressed behind was refused) is named and can only be
// cleared. The typed total and the dart multiplier carry their place too, so
// a total typed ahead survives the turns before it and a multiplier chosen
// for one visit never reaches the next.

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
  /** The names of that game's sides, home first: a press is named by its own game, whatever game follows. */
  names: readonly [string, string];
}

/** Whom a press was made for: its place's side, or while it has no place the side at turn when it was pressed. */
export interface Who {
  side: 0 | 1;
  names: readonly [string, string];
}

/**
 * Why a held press can never be sent, only cleared: its leg or game is
 * over; its place was recorded without it; another side throws the visit it
 * was for (the first throw changed); or it was made for the turn an undo
 * would have led to, and the undo was refused.
 */
export type Over = "finished" | "recorded" | "otherSide" | "undone";

export interface Press {
  /** Pressed order: a later press has a higher number. */
  seq: number;
  entry: QueuedEntry;
  /** The place it was made for; null while an undo it waits for, whose outcome cannot be foreseen, is unanswered. */
  turn: Turn | null;
  /** Whom it is named for. */
  who: Who;
  /** Set once a held press is found unsendable; it stays so whatever is undone afterwards. */
  over?: Over;
  /**
   * Its request went unconfirmed and was dropped unanswered, and the game
   * does not hold it: it may have been recorded and then undone. The scorer
   * clears it, or sends it knowing that.
   */
  doubt?: true;
}

const NO_NAMES: readonly [string, string] = ["", ""];

/** Whom a press made now for `turn` is for: its side, or without a place the side at turn. */
function whoFor(turn: Turn | null, now: Now): Who {
  const at = turn ?? turnNow(now);
  return at === null ? { side: 0, names: NO_NAMES } : { side: at.side, names: at.names };
}

/** The name of the side a press was made for, in its own game. */
export function nameOf(press: Press): string {
  return press.who.names[press.who.side];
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
  /** The last request whose answer came, and whether the server accepted it (for a retry: whether it was applied). */
  settled: { id: string; accepted: boolean } | null;
}

export interface Line {
  /**
   * The turn total field and the place its text was typed for; `back` when
   * it holds a total the server did not record, which stays in view until
   * the scorer records or clears it.
   */
  field: { text: string; turn: Turn | null; back?: true };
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
  /** Stopped: they go only when the scorer sends them, or are named as never to go. */
  held: readonly Press[];
  /** An undo of this panel is in flight: what is pressed now is for the turn it leads to. */
  undoing: boolean;
  /** The turn that undo leads to, when it can be told beforehand. */
  undoTo: Turn | null;
  /** The id of that undo's request when its answer was cut off: the retry's answer ends the undo. */
  undoRequest: string | null;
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
  undoRequest: null,
  seen: null,
  nextSeq: 1,
};

/** How an entry reads in the lists of presses not recorded: "45", "bust", "T20". */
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
    names: game.config.players,
  };
}

export function sameTurn(a: Turn | null, b: Turn | null): boolean {
  return sameVisit(a, b) && a?.dart === b?.dart;
}

export function sameVisit(a: Turn | null, b: Turn | null): boolean {
  return sameLeg(a, b) && a?.visit === b?.visit && a?.side === b?.side;
}

function sameLeg(a: Turn | null, b: Turn | null): boolean {
  if (a === null || b === null) return false;
  return a.game === b.game && a.set === b.set && a.leg === b.leg;
}

/** True when `a` comes before `b` in the same leg. */
function earlier(a: Turn, b: Turn): boolean {
  return sameLeg(a, b) && (a.visit < b.visit || (a.visit === b.visit && a.dart < b.dart));
}

/** Places in pressed order within the same place: the order the server would take them in. */
function byPlace(a: Press, b: Press): number {
  if (a.turn !== null && b.turn !== null && sameLeg(a.turn, b.turn)) {
    if (earlier(a.turn, b.turn)) return -1;
    if (earlier(b.turn, a.turn)) return 1;
  }
  return a.seq - b.seq;
}

/** The place after `turn`, if its press is recorded: a total or bust ends the visit, as does a visit's third dart. */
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
  if (turn === null || game === null || game.leg_winner !== null) return null;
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
 * Why a press can no longer be sent, or null while it can: a press named so
 * once stays so (`over`); otherwise its leg or game is over, the game has
 * passed its place, or its visit falls to the other side now (the sides
 * take the visits of a leg in turn).
 */
export function overOf(press: Press, now: Now): Over | null {
  if (press.over !== undefined) return press.over;
  const turn = press.turn;
  if (turn === null) return null;
  if (!legOpen(turn, now)) return "finished";
  const at = turnNow(now) as Turn;
  if (earlier(turn, at)) return "recorded";
  const sameSide = (turn.visit - at.visit) % 2 === 0;
  if (sameSide !== (turn.side === at.side)) return "otherSide";
  return null;
}

/**
 * `overOf` as the line sees it: while an undo of this panel is unanswered,
 * a press for the place it leads back to, or a later one, is not yet passed:
 * the game may be about to step back to it.
 */
export function overIn(line: Line, press: Press, now: Now): Over | null {
  if (press.over !== undefined) return press.over;
  if (line.undoing && press.turn !== null) {
    // Unforeseeable, the undo may even reopen a leg that is over.
    if (line.undoTo === null) return null;
    if (!earlier(press.turn, line.undoTo)) return legOpen(press.turn, now) ? null : "finished";
  }
  return overOf(press, now);
}

/** Held presses of a leg or game that is over: they can only be cleared. */
export function finishedPresses(line: Line, now: Now): Press[] {
  return line.held.filter((p) => overIn(line, p, now) === "finished");
}

/** Held presses whose place was recorded without them, or is now another side's: they can only be cleared. */
export function strayPresses(line: Line, now: Now): Press[] {
  return line.held.filter((p) => {
    const over = overIn(line, p, now);
    return over === "recorded" || over === "otherSide";
  });
}

/** Presses whose place is not known: waiting for an undo's answer, or made for an undo that was refused. */
export function unplacedPresses(line: Line): Press[] {
  return [...line.going, ...line.held].filter((p) => p.turn === null || p.over === "undone");
}

/** Held presses of the leg being played, for places still to come, in the order of their places. */
export function livePresses(line: Line, now: Now): Press[] {
  return line.held.filter((p) => p.turn !== null && overIn(line, p, now) === null).sort(byPlace);
}

/**
 * The stray presses by the side they were made for (named in their own
 * game), why, and whether they may have been recorded, in pressed order of
 * each group's first.
 */
export function strayGroups(
  line: Line,
  now: Now,
): Array<{ side: 0 | 1; name: string; over: Over; doubt: boolean; presses: Press[] }> {
  const groups: Array<{ side: 0 | 1; name: string; over: Over; doubt: boolean; presses: Press[] }> = [];
  for (const press of strayPresses(line, now)) {
    const side = press.who.side;
    const name = nameOf(press);
    const over = overIn(line, press, now) as Over;
    const doubt = press.doubt === true;
    const group = groups.find((g) => g.side === side && g.name === name && g.over === over && g.doubt === doubt);
    if (group === undefined) groups.push({ side, name, over, doubt, presses: [press] });
    else group.presses.push(press);
  }
  return groups;
}

/** Names every held press that can no longer be sent, so that nothing undone later makes it sendable again. */
function nameOver(line: Line, now: Now): Line {
  let changed = false;
  const held = line.held.map((p) => {
    if (p.over !== undefined) return p;
    const over = overIn(line, p, now);
    if (over === null) return p;
    changed = true;
    return { ...p, over };
  });
  return changed ? { ...line, held } : line;
}

/** The presses on their way, unanswered or asked about: in front of anything held. */
export function front(line: Line): Press[] {
  const presses: Press[] = [];
  if (line.limbo !== null) presses.push(line.limbo.press);
  if (line.flight !== null) presses.push(line.flight.press);
  if (line.asking !== null && line.asking !== line.limbo?.press) presses.push(line.asking);
  presses.push(...line.going);
  return presses;
}

/** The place after the last of `presses` in the leg of `from`, or `from` itself; null when one has no place yet. */
function beyond(from: Turn, presses: readonly Press[]): Turn | null {
  let next = from;
  for (const press of presses) {
    if (press.turn === null) return null;
    if (press.over !== undefined || !sameLeg(press.turn, from)) continue;
    const following = after(press.turn, press.entry);
    if (earlier(next, following)) next = following;
  }
  return next;
}

/** The turn the line starts from: the game's, or during an undo the one it leads to (null where that cannot be told). */
function base(line: Line, now: Now): Turn | null {
  return line.undoing ? line.undoTo : turnNow(now);
}

/**
 * The place the next press is for: after the presses on their way, else the
 * game's turn now (during an undo, the turn it leads to); a press held for
 * that place or one before it puts the next one behind everything held,
 * while presses held only for later places let the turn being played go
 * first (a corrected total for the turn a refusal gave back). Null while an
 * undo whose outcome cannot be foreseen is unanswered.
 */
export function cursor(line: Line, now: Now): Turn | null {
  const next = playing(line, now);
  if (next === null || line.undoing) return next;
  const live = livePresses(line, now);
  const behind = live.some((p) => p.turn !== null && !earlier(next, p.turn));
  return behind ? beyond(next, live) : next;
}

/** The turn being played as the scorer sees it: after the presses on their way, whatever is held. */
export function playing(line: Line, now: Now): Turn | null {
  const from = base(line, now);
  return from === null ? null : beyond(from, front(line));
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

/** A change of the field: its whole new text. Text typed into an empty field is for the place the next press is for. */
export function typeText(line: Line, now: Now, text: string): Line {
  if (text === line.field.text) return line;
  if (text === "") return { ...line, field: { text, turn: null } };
  if (line.field.text === "") return { ...line, field: { text, turn: cursor(line, now) } };
  return { ...line, field: { ...line.field, text } };
}

export function chooseMultiplier(line: Line, now: Now, value: Multiplier): Line {
  return { ...line, multiplier: { value, turn: cursor(line, now) } };
}

/** Record turn: the typed total joins the line for the place it was typed for; an empty field records nothing. */
export function recordTotal(line: Line, now: Now): Line {
  if (line.field.text === "") return line;
  const cleared = { ...line, field: { text: "", turn: null } };
  return addPress(cleared, now, { kind: "total", text: line.field.text }, line.field.turn);
}

/**
 * Record bust: a whole turn that scored nothing, whatever was typed. With a
 * total typed it takes the total's place; else it is for the turn being
 * played, never for one after presses held for others.
 */
export function recordBust(line: Line, now: Now): Line {
  if (line.field.text !== "") {
    const cleared = { ...line, field: { text: "", turn: null } };
    return addPress(cleared, now, { kind: "bust" }, line.field.turn);
  }
  return addPress(line, now, { kind: "bust" }, playing(line, now));
}

/** A dart of the pad. */
export function recordDart(line: Line, now: Now, dart: Dart): Line {
  return addPress(line, now, { kind: "dart", dart }, cursor(line, now));
}

function addPress(line: Line, now: Now, entry: QueuedEntry, turn: Turn | null): Line {
  const press: Press = { seq: line.nextSeq, entry, turn, who: whoFor(turn, now) };
  const next = { ...line, nextSeq: line.nextSeq + 1 };
  // Nothing passes a press held for a place before its own; nothing goes
  // while the connection or control is away or a request's outcome is unknown.
  const stopped =
    (turn !== null && livePresses(line, now).some((p) => p.turn !== null && earlier(p.turn, turn))) ||
    !now.connected ||
    !now.owns ||
    now.uncertainId !== null ||
    line.limbo !== null;
  if (stopped) return nameOver({ ...next, held: [...line.held, press] }, now);
  return { ...next, going: [...line.going, press] };
}

/** What the line sends next, if anything may go. */
export type Send = { press: Press; command: Command; checkout: boolean } | null;

/**
 * Decides what goes next: the first press waiting, when the server's turn is
 * its place. A checkout total opens its question instead; one whose place
 * has passed is named as never to go; one whose place has not come stops the
 * line, and what waits goes only when the scorer sends it.
 */
export function nextSend(start: Line, now: Now): { line: Line; send: Send } {
  let line = start;
  for (;;) {
    const [head, ...rest] = line.going;
    if (head === undefined || head.turn === null || !canSend(line, now)) return { line, send: null };
    const over = overIn(line, head, now);
    if (over !== null) {
      line = { ...line, going: rest, held: [...line.held, { ...head, over }] };
      continue;
    }
    if (!sameTurn(head.turn, turnNow(now))) {
      return { line: { ...line, going: [], held: [...line.going, ...line.held] }, send: null };
    }
    const game = now.game as Match;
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

/** A refused or withdrawn total goes back into an empty field for its place; anything else is held first. */
function giveBack(line: Line, press: Press): Line {
  if (press.entry.kind === "total" && line.field.text === "" && press.doubt === undefined) {
    return { ...line, field: { text: press.entry.text, turn: press.turn, back: true } };
  }
  return { ...line, held: [press, ...line.held] };
}

/** A press the server did not record: given back while its place is the turn being played here, else held and named. */
function notRecorded(line: Line, now: Now, press: Press): Line {
  if (now.owns && sameTurn(press.turn, turnNow(now))) return giveBack(line, press);
  return { ...line, held: [press, ...line.held] };
}

/** How the server answered a request. */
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
  if (flight.checkout && now.owns) return { ...stopped, asking: flight.press };
  return notRecorded(stopped, now, flight.press);
}

/** An undo of this panel went; presses made until its answer are for the turn it leads to. */
export function undoSent(line: Line, now: Now): Line {
  return { ...line, undoing: true, undoTo: undoLeadsTo(now), undoRequest: null };
}

/**
 * The undo's answer. Unconfirmed, the undo lasts until its retry is
 * answered. Accepted, the presses made meanwhile without a place take theirs
 * from the turn the game is at now. Refused, they were made for a turn that
 * did not come: they are named and can only be cleared, and so is a total
 * typed meanwhile; those with a place are named once the game has passed it.
 */
export function undoAnswered(line: Line, now: Now, answer: Answer): Line {
  if (!line.undoing) return line;
  if (answer.kind === "unconfirmed") return { ...line, undoRequest: answer.requestId };
  const base = { ...line, undoing: false, undoTo: null, undoRequest: null };
  const waiting = (p: Press) => p.turn === null && p.over === undefined;
  if (answer.kind === "refused") {
    const undone = [...base.going, ...base.held].filter(waiting).map((p): Press => ({ ...p, over: "undone" }));
    const typed: Press[] =
      base.field.text !== "" && base.field.turn === null
        ? [
            {
              seq: base.nextSeq,
              entry: { kind: "total", text: base.field.text },
              turn: null,
              who: whoFor(null, now),
              over: "undone",
            },
          ]
        : [];
    return {
      ...base,
      going: base.going.filter((p) => !waiting(p)),
      held: [...base.held.filter((p) => !waiting(p)), ...undone, ...typed],
      field: typed.length > 0 ? { text: "", turn: null } : base.field,
      multiplier: base.multiplier.turn === null ? { value: 1, turn: null } : base.multiplier,
      nextSeq: base.nextSeq + typed.length,
    };
  }
  let turn = turnNow(now);
  const placed = new Map<number, Press>();
  for (const p of [...base.going, ...base.held].filter(waiting).sort((x, y) => x.seq - y.seq)) {
    if (turn === null) break;
    placed.set(p.seq, { ...p, turn, who: { side: turn.side, names: turn.names } });
    turn = after(turn, p.entry);
  }
  const place = (p: Press): Press => placed.get(p.seq) ?? p;
  const field = base.field.text !== "" && base.field.turn === null ? { ...base.field, turn } : base.field;
  const multiplier = base.multiplier.turn === null ? { ...base.multiplier, turn } : base.multiplier;
  return nameOver({ ...base, going: base.going.map(place), held: base.held.map(place), field, multiplier }, now);
}

/** The first held press that may still go, and whether Send would record it now, at its place. */
export function heldHead(line: Line, now: Now): { press: Press; now: boolean } | null {
  const press = livePresses(line, now)[0];
  if (press === undefined) return null;
  return { press, now: settled(line) && sameTurn(press.turn, turnNow(now)) };
}

/** Send may go: the first held press would be recorded now, at its own place. */
export function canSendHeld(line: Line, now: Now): boolean {
  return heldHead(line, now)?.now === true;
}

/** The scorer sends what was held: in the order of their places, each only at its own place. */
export function sendHeld(line: Line, now: Now): Line {
  if (!canSendHeld(line, now)) return line;
  const live = livePresses(line, now);
  const held = line.held.filter((p) => !live.includes(p));
  return { ...line, going: live, held };
}

/** The scorer drops held presses: those that may still be sent, those of a leg that is over, or the stray ones. */
export function clearHeld(line: Line, now: Now, which: "live" | "finished" | "stray"): Line {
  const drop =
    which === "live"
      ? livePresses(line, now)
      : which === "finished"
        ? finishedPresses(line, now)
        : [...strayPresses(line, now), ...line.held.filter((p) => p.over === "undone")];
  if (drop.length === 0) return line;
  return { ...line, held: line.held.filter((p) => !drop.includes(p)) };
}

/** The scorer clears a notice: exactly the held presses it names, whatever else is held. */
export function clearPresses(line: Line, seqs: readonly number[]): Line {
  const held = line.held.filter((p) => !seqs.includes(p.seq));
  return held.length === line.held.length ? line : { ...line, held };
}

/** The mode switch starts the turn's entry afresh. */
export function clearField(line: Line): Line {
  return line.field.text === "" ? line : { ...line, field: { text: "", turn: null } };
}

/**
 * Follows the session: a request left unconfirmed, or an undo, is settled
 * once its retry was answered; a change of turn takes the total typed for a
 * place the game has passed, and closes a question asked for another turn;
 * a connection or control that went stops the line.
 */
export function observe(line: Line, now: Now): Line {
  let next = line;
  const limbo = next.limbo;
  if (limbo !== null && now.uncertainId !== limbo.requestId && !now.busy && now.game !== null) {
    next = { ...next, limbo: null };
    const answer = now.settled?.id === limbo.requestId ? now.settled.accepted : null;
    // Answered: the retry says whether the server applied it; with no
    // answer (the request was dropped), the game says whether it holds it.
    const recorded = answer ?? recordedAt(limbo.press, now);
    const asking = next.asking === limbo.press;
    if (recorded) {
      if (asking) next = { ...next, asking: null };
    } else if (answer === null) {
      // Dropped unanswered and not in the game: it may have been applied and
      // then undone elsewhere. Only the scorer can tell; it is named so.
      const held = [{ ...limbo.press, doubt: true } as Press, ...next.held];
      next = { ...next, held, asking: asking ? null : next.asking };
    } else if (asking && now.owns && sameTurn(limbo.press.turn, turnNow(now))) {
      // A refused checkout keeps its question open beside the refusal.
    } else {
      next = notRecorded(asking ? { ...next, asking: null } : next, now, limbo.press);
    }
  }
  const undo = next.undoRequest;
  if (undo !== null && now.uncertainId !== undo && !now.busy) {
    const accepted = now.settled?.id === undo && now.settled.accepted;
    next = undoAnswered(next, now, accepted ? { kind: "accepted" } : { kind: "refused" });
  }
  const turn = turnNow(now);
  if (!sameTurn(turn, next.seen)) {
    const typedFor = next.field.turn;
    if (next.field.text !== "" && typedFor !== null && turn !== null && earlier(typedFor, turn)) {
      // The place the total was typed for was recorded: what was typed was for it.
      next = { ...next, field: { text: "", turn: null } };
    }
    if (sideChanged(next.seen, turn)) {
      // The other side throws the visit now (the first throw changed), and
      // every visit of the leg after it: a total typed stays, now for the
      // side that throws its visit; a multiplier was chosen for the other
      // side's dart.
      const typedFor = next.field.turn;
      const field =
        typedFor !== null && sameLeg(typedFor, next.seen)
          ? { ...next.field, turn: { ...typedFor, side: typedFor.side === 1 ? (0 as const) : (1 as const) } }
          : next.field;
      next = { ...next, field, multiplier: { value: 1, turn: null } };
    }
    if (next.asking !== null && next.flight === null && next.limbo === null && !sameTurn(next.asking.turn, turn)) {
      next = { ...next, asking: null, held: [next.asking, ...next.held] };
    }
    next = { ...next, seen: turn };
  }
  if (next.field.text !== "" && next.field.turn !== null && !legOpen(next.field.turn, now)) {
    // A total typed for a leg or game that is over is named with the presses left from it.
    next = fieldHeld(next, now);
  }
  const withheld = next.asking !== null && next.flight === null && next.limbo === null;
  if (!now.owns && (next.field.text !== "" || withheld || next.going.some((p) => p.turn !== null))) {
    // A total typed here will not be recorded: the field goes (one given
    // back stays held in view); presses wait in view.
    next = fieldGoes(next, now);
    const waiting = next.going.filter((p) => p.turn === null);
    next = {
      ...next,
      asking: withheld ? null : next.asking,
      going: waiting,
      held: [
        ...(withheld && next.asking !== null ? [next.asking] : []),
        ...next.going.filter((p) => p.turn !== null),
        ...next.held,
      ],
    };
  } else if (!now.connected && next.going.some((p) => p.turn !== null)) {
    next = {
      ...next,
      going: next.going.filter((p) => p.turn === null),
      held: [...next.going.filter((p) => p.turn !== null), ...next.held],
    };
  }
  next = nameOver(next, now);
  return sameLine(next, line) ? line : next;
}

/** The field's total as a held press for the place it was typed for, the field emptied. */
function fieldHeld(line: Line, now: Now): Line {
  const { text, turn } = line.field;
  const press: Press = { seq: line.nextSeq, entry: { kind: "total", text }, turn, who: whoFor(turn, now) };
  return { ...line, field: { text: "", turn: null }, held: [...line.held, press], nextSeq: line.nextSeq + 1 };
}

/** The field empties; a total the server gave back stays in view, held and named with its side. */
function fieldGoes(line: Line, now: Now): Line {
  if (line.field.text === "") return line;
  if (line.field.back === true && line.field.turn !== null) return fieldHeld(line, now);
  return { ...line, field: { text: "", turn: null } };
}

/** The game holds `press` at the place it was made for: that dart, or a visit of that side with that total or bust. */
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
    a.undoRequest === b.undoRequest &&
    a.nextSeq === b.nextSeq &&
    (sameTurn(a.seen, b.seen) || (a.seen === null && b.seen === null))
  );
}
