// A session and scoring server in one, for tests of the score entry's line:
// requests wait until the test answers them, one at a time as the session
// allows, and an applied one moves the game as the server would (a visit ends
// the turn; three zivar, or zivar that finish or bust, make a visit). Each
// request may be accepted, refused, or cut off after or before the server
// applied it; an unconfirmed one waits for its retry, which the replay rule
// answers with the state as it is, refusing it when the game changed since
// it was sent (the revision rule). As on the server, every applied action
// can be undone, the last first, across a leg's end; another device's
// actions take their place in that order too.

import type { Command, Dart, Match, ScoreAction } from "../records";
import { EntryQueue } from "../screens/shared/scoring/entryQueue";
import type { Now, Press, Turn } from "../screens/shared/scoring/entryLine";
import { game } from "./records";

/**
 * How the server's answer comes: "accept", as the server's rules decide
 * (control, the revision, the game's rules, the replay of a request already
 * applied); "refuse", the same except that a score is refused, as for a
 * rule of the game the fake does not model (an undo is refused only by the
 * rules); cut off after or before the server applied it.
 */
export type Outcome = "accept" | "refuse" | "cut-applied" | "cut-lost";

export interface Applied {
  command: Command;
  press: Press | undefined;
  /** The game's turn when the server applied it. */
  at: Turn;
}

export function applyScore(g: Match, input: ScoreAction): Match | null {
  if (g.leg_winner !== null) return input.type === "next_leg" ? nextLeg(g) : null;
  const side = g.turn === 1 ? 1 : 0;
  const double = g.config.finish_rule !== "straight";
  const left = g.scores[side];
  if (input.type === "next_leg") return null;
  if (input.type === "visit") {
    if (g.pending.length > 0) return null;
    if (input.bust) return visit(g, 0, true, []);
    if (input.score > 180 || input.score > left) return null;
    if (input.score === left && (!input.checkout || (double && input.score > 170))) return null;
    if (input.checkout && input.score !== left) return null;
    // Under double out a total that leaves 1 cannot be thrown.
    if (double && left - input.score === 1) return null;
    return visit(g, input.score, false, []);
  }
  // As on the server, each dart is taken off the score at once.
  const zivar: Dart[] = [...g.pending, input.dart];
  const points = (darts: readonly Dart[]) => darts.reduce((sum, d) => sum + d.segment * d.multiplier, 0);
  const start = left + points(g.pending);
  const total = points(zivar);
  const scoredFrom = (score: number): Match => {
    const scores: [number, number] = [g.scores[0], g.scores[1]];
    scores[side] = score;
    return { ...g, scores };
  };
  // Under double out the last dart to 0 must be a double, and 1 cannot be finished.
  const finishes = total === start && (!double || input.dart.multiplier === 2);
  if (!finishes && (total > start || (total === start && double) || (double && start - total === 1))) {
    return visit(scoredFrom(start), 0, true, zivar);
  }
  if (zivar.length === 3 || finishes) return visit(scoredFrom(start), total, false, zivar);
  return { ...scoredFrom(start - total), pending: zivar };
}

function visit(g: Match, score: number, bust: boolean, zivar: Dart[]): Match {
  const side = g.turn === 1 ? 1 : 0;
  const scores: [number, number] = [g.scores[0], g.scores[1]];
  scores[side] -= score;
  const won = scores[side] === 0;
  const record = { set: g.set, leg: g.leg, player: side, score, zivar_used: 3, zivar, remaining: scores[side], bust };
  return {
    ...g,
    scores,
    pending: [],
    history: [...g.history, { ...record, checkout: won }],
    turn: won ? g.turn : 1 - side,
    leg_winner: won ? side : null,
  };
}

function nextLeg(g: Match): Match {
  const starter = 1 - g.leg_starter;
  const start = g.config.starting_score;
  return { ...g, scores: [start, start], leg: g.leg + 1, leg_starter: starter, turn: starter, leg_winner: null };
}

function turnOf(state: { game: Match; gameId: string }): Turn {
  const g = state.game;
  const side = g.turn === 1 ? 1 : 0;
  return {
    game: state.gameId,
    set: g.set,
    leg: g.leg,
    visit: g.history.length,
    dart: g.pending.length,
    side,
    names: g.config.players,
  };
}

interface Request {
  id: string;
  command: Command;
  press: Press | undefined;
  applied: boolean;
  /** The game's revision when it was sent. */
  revision: number;
}

export function scorer(start: Match = game()) {
  const state = {
    game: start,
    gameId: "g1",
    connected: true,
    owns: true,
    busy: false,
    uncertain: null as Request | null,
    /** The last request whose answer came, and how. */
    settled: null as { id: string; accepted: boolean } | null,
  };
  const sent: Command[] = [];
  const applied: Applied[] = [];
  const waiting: Array<(outcome: Outcome, before?: () => void) => void> = [];
  // The games before each action of this game, the last on top.
  let undoStack: Match[] = [];
  let revision = 0;
  let ids = 0;

  /** The game after `command`, with the undo stack moved accordingly; null when the server refuses it. */
  const run = (command: Command): Match | null => {
    if (command.type === "undo") {
      const previous = undoStack.at(-1);
      if (previous === undefined) return null;
      undoStack = undoStack.slice(0, -1);
      return previous;
    }
    const next = command.type === "score" ? applyScore(state.game, command.input) : null;
    if (next !== null) undoStack = [...undoStack, state.game];
    return next;
  };

  const apply = (request: Request): boolean => {
    // An applied request is answered with the state as it is, control or not.
    if (request.applied) return true;
    if (!state.owns || request.revision !== revision) return false;
    const command = request.command;
    const at = turnOf(state);
    const next = run(command);
    if (next === null) return false;
    applied.push({ command, press: request.press, at });
    state.game = next;
    revision += 1;
    request.applied = true;
    return true;
  };

  const now = (): Now => ({
    game: state.game,
    gameId: state.gameId,
    connected: state.connected,
    owns: state.owns,
    busy: state.busy,
    uncertainId: state.uncertain?.id ?? null,
    settled: state.settled,
  });

  const queue = new EntryQueue({
    latest: now,
    submit: (command, press) => {
      if (state.busy || state.uncertain !== null || !state.connected) return Promise.resolve(false);
      const request: Request = { id: `r${(ids += 1)}`, command, press, applied: false, revision };
      sent.push(command);
      state.busy = true;
      return new Promise<boolean>((done) =>
        waiting.push((outcome, before) => {
          let accepted = false;
          if (outcome === "accept" || outcome === "refuse") {
            const ruledOut = outcome === "refuse" && command.type === "score";
            accepted = !ruledOut && apply(request);
            state.settled = { id: request.id, accepted };
          } else {
            if (outcome === "cut-applied") apply(request);
            state.uncertain = request;
          }
          state.busy = false;
          // The panel may see the new state before the request's promise settles.
          before?.();
          done(accepted);
        }),
      );
    },
  });

  /** Answers the request in flight; `seenFirst` lets the panel see the new state before the answer. */
  const answer = async (outcome: Outcome, seenFirst = false) => {
    const next = waiting.shift();
    if (next === undefined) throw new Error("nothing in flight");
    next(outcome, seenFirst ? () => queue.drive() : undefined);
    await settle();
  };

  /**
   * The session's retry of the unconfirmed request, answered by the server's
   * rules: the replay of an applied one is accepted, whoever holds control;
   * one never applied is applied now, or refused for control or because the
   * game changed since it was sent.
   */
  const retry = async () => {
    const request = state.uncertain;
    if (request === null || !state.connected || state.busy) return;
    const accepted = apply(request);
    state.uncertain = null;
    state.settled = { id: request.id, accepted };
    queue.drive();
    await settle();
  };

  const typeKeys = (keys: string) => {
    for (const key of keys) {
      if (key === "\n") queue.record();
      else queue.press(key as "0");
    }
  };

  /** Moves the game as another cause would (a stream snapshot), and lets the panel see it. */
  const change = (update: (g: Match) => Match) => {
    state.game = update(state.game);
    revision += 1;
    queue.drive();
  };

  /** Another device's action (or the session's own, outside the line), as the server applies it; false when refused. */
  const other = (command: Command): boolean => {
    const next = run(command);
    if (next === null) return false;
    state.game = next;
    revision += 1;
    queue.drive();
    return true;
  };

  /** The session starts over with another pairing: the unconfirmed request is dropped unanswered. */
  const resetPairing = () => {
    state.uncertain = null;
    queue.drive();
  };

  /** The next game: the server's undo starts afresh. */
  const newGame = (id: string, next: Match) => {
    undoStack = [];
    state.gameId = id;
    change(() => next);
  };

  return {
    queue,
    state,
    sent,
    applied,
    waiting,
    answer,
    retry,
    typeKeys,
    change,
    other,
    newGame,
    resetPairing,
    now,
    turn: () => turnOf(state),
    view: () => queue.getState(),
  };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 4; i += 1) await Promise.resolve();
}
