// The score entry's line played against a fake server through random
// sequences: presses and multiplier choices, answers that come late,
// refused or cut off (before or after the server applied them) in either
// order with the new state, drops, retries, undo (also while presses are
// made, and back across a leg's end), control changing hands while another
// device scores, the first throw changed, the checkout question, legs and
// games ending. After every step it checks what a scorer relies on.

import fc from "fast-check";
import { describe, it } from "vitest";
import type { Match } from "../../../records";
import { game } from "../../../testing/records";
import { scorer, type Outcome } from "../../../testing/scorer";
import { sameTurn, type Press } from "./entryLine";
import type { Multiplier } from "./entry";

type Step =
  | { k: "digit"; d: "0" | "1" | "2" | "4" | "5" | "6" | "9" }
  | { k: "record" }
  | { k: "remaining" }
  | { k: "bust" }
  | { k: "number"; segment: number }
  | { k: "bull" }
  | { k: "multiplier"; m: Multiplier }
  | { k: "answer"; outcome: Outcome; seenFirst: boolean }
  | { k: "drop" }
  | { k: "reconnect" }
  | { k: "retry"; outcome: "accept" | "refuse" }
  | { k: "send" }
  | { k: "clear" }
  | { k: "clearFinished" }
  | { k: "clearStray" }
  | { k: "undo" }
  | { k: "otherVisit"; score: number }
  | { k: "otherMiss" }
  | { k: "otherUndo" }
  | { k: "firstThrow" }
  | { k: "checkout"; zivar: number }
  | { k: "cancel" }
  | { k: "nextLeg" }
  | { k: "newGame" }
  | { k: "lose" }
  | { k: "regain" };

const step: fc.Arbitrary<Step> = fc.oneof(
  { weight: 6, arbitrary: fc.constantFrom("0", "1", "2", "4", "5", "6", "9").map((d) => ({ k: "digit", d }) as Step) },
  { weight: 4, arbitrary: fc.constant<Step>({ k: "record" }) },
  { weight: 2, arbitrary: fc.constant<Step>({ k: "remaining" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "bust" }) },
  { weight: 6, arbitrary: fc.integer({ min: 1, max: 20 }).map((segment) => ({ k: "number", segment }) as Step) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "bull" }) },
  { weight: 3, arbitrary: fc.constantFrom<Multiplier>(1, 2, 3).map((m) => ({ k: "multiplier", m }) as Step) },
  {
    weight: 10,
    arbitrary: fc
      .record({
        outcome: fc.constantFrom<Outcome>("accept", "accept", "accept", "refuse", "cut-applied", "cut-lost"),
        seenFirst: fc.boolean(),
      })
      .map((a) => ({ k: "answer", ...a }) as Step),
  },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "drop" }) },
  { weight: 2, arbitrary: fc.constant<Step>({ k: "reconnect" }) },
  {
    weight: 3,
    arbitrary: fc
      .constantFrom<"accept" | "refuse">("accept", "refuse")
      .map((outcome) => ({ k: "retry", outcome }) as Step),
  },
  { weight: 2, arbitrary: fc.constant<Step>({ k: "send" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "clear" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "clearFinished" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "clearStray" }) },
  { weight: 3, arbitrary: fc.constant<Step>({ k: "undo" }) },
  // Another device's scores are ones this device's steps never make (no
  // Miss is tapped; a 3, 7 or 8 is typed only in a checkout, which a plain
  // visit cannot be): a record then tells whose it is.
  { weight: 2, arbitrary: fc.constantFrom(3, 7, 38).map((score) => ({ k: "otherVisit", score }) as Step) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "otherMiss" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "otherUndo" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "firstThrow" }) },
  { weight: 2, arbitrary: fc.integer({ min: 1, max: 3 }).map((zivar) => ({ k: "checkout", zivar }) as Step) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "cancel" }) },
  { weight: 2, arbitrary: fc.constant<Step>({ k: "nextLeg" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "newGame" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "lose" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "regain" }) },
);

/** A short leg, so that checkouts, busts and leg ends come often. */
const start = (): Match => game({ scores: [61, 70] }, { starting_score: 101 });

/** Where a press belongs: the game, leg and side it was made for. */
interface Owner {
  game: string;
  set: number;
  leg: number;
  side: number;
}

async function play(steps: Step[]): Promise<void> {
  const fake = scorer(start());
  const { queue, state, applied } = fake;
  // Every press the line was seen to hold, and what became of it.
  const known = new Map<number, { press: Press; heldSince: number | null }>();
  const accounted = new Set<number>();
  // The game, leg and side each press was made for, from the moment its turn is known.
  const owners = new Map<number, Owner>();
  // Presses named as left from a finished leg or from a turn recorded elsewhere.
  const over = new Set<number>();
  let lastSend = -1;
  let games = 1;
  let choiceVisit: string | null = null;
  let appliedSeen = 0;
  let newestSeq = 0;
  const visitKey = () => {
    const t = fake.turn();
    return `${t.game}/${t.set}/${t.leg}/${t.visit}`;
  };
  const free = () => !state.busy && state.uncertain === null && state.connected;
  const overEntries = () => {
    const view = queue.getState();
    return new Set<unknown>([...view.finished, ...view.stray.flatMap((g) => g.entries)]);
  };

  const fail = (i: number, what: string) => {
    throw new Error(`step ${i} (${JSON.stringify(steps[i])}): ${what}\n${JSON.stringify(steps.slice(0, i + 1))}`);
  };

  for (const [i, s] of steps.entries()) {
    const fieldBefore = queue.getState().typed;
    const idleBefore = queue.presses().length === 0 && fake.waiting.length === 0;
    const shown = queue.getState().multiplier;
    const turnBefore = fake.turn();
    const undoingBefore = queue.getState().undoing;
    switch (s.k) {
      case "digit":
        queue.press(s.d);
        break;
      case "record":
        queue.record();
        break;
      case "remaining":
        // The checkout typed whole, as a quick total would.
        queue.type(String(state.game.scores[state.game.turn === 1 ? 1 : 0]));
        break;
      case "bust":
        queue.bust();
        break;
      case "number":
        queue.number(s.segment);
        break;
      case "bull":
        queue.dart({ segment: 25, multiplier: 2 });
        break;
      case "multiplier":
        queue.chooseMultiplier(s.m);
        choiceVisit = idleBefore ? visitKey() : null;
        break;
      case "answer":
        if (fake.waiting.length > 0) await fake.answer(s.outcome, s.seenFirst);
        break;
      case "drop":
        state.connected = false;
        queue.drive();
        break;
      case "reconnect":
        state.connected = true;
        queue.drive();
        break;
      case "retry":
        if (!state.busy) await fake.retry(s.outcome);
        break;
      case "send":
        if (queue.getState().held.length > 0 && free()) {
          lastSend = i;
          queue.sendHeld();
        }
        break;
      case "clear":
        queue.clearHeld();
        break;
      case "clearFinished":
        queue.clearFinished();
        break;
      case "clearStray":
        queue.clearStray();
        break;
      case "undo":
        void queue.undo();
        break;
      case "checkout":
        if (queue.getState().checkout !== null) {
          lastSend = i;
          void queue.answerCheckout(s.zivar);
        }
        break;
      case "cancel":
        queue.cancelCheckout();
        break;
      case "nextLeg":
        // The finish panel's Start next leg, sent by the session itself.
        if (state.game.leg_winner !== null && free()) fake.other({ type: "score", input: { type: "next_leg" } });
        break;
      // Another device scores while this one has no control (or before it takes it back).
      case "otherVisit":
        if (!state.owns && !state.busy) {
          fake.other({
            type: "score",
            input: { type: "visit", score: s.score, zivar_used: 3, checkout: false, bust: false },
          });
        }
        break;
      case "otherMiss":
        if (!state.owns && !state.busy) {
          fake.other({ type: "score", input: { type: "dart", dart: { segment: 0, multiplier: 1 } } });
        }
        break;
      case "otherUndo":
        if (!state.owns && !state.busy) fake.other({ type: "undo" });
        break;
      case "firstThrow":
        // Before the game's first dart the first throw may still change.
        if (state.game.history.length === 0 && state.game.pending.length === 0 && free()) {
          fake.change((g) => {
            const side = g.turn === 1 ? 0 : 1;
            return { ...g, config: { ...g.config, starting_player: side }, turn: side, leg_starter: side };
          });
        }
        break;
      case "newGame":
        if (!state.busy && state.uncertain === null) {
          games += 1;
          fake.newGame(`g${games}`, start());
        }
        break;
      case "lose":
        state.owns = false;
        queue.drive();
        break;
      case "regain":
        state.owns = true;
        queue.drive();
        break;
    }

    // A new press takes the multiplier its key showed.
    for (const { press } of queue.presses()) {
      if (press.seq <= newestSeq) continue;
      newestSeq = press.seq;
      if (s.k === "number" && press.entry.kind === "dart" && press.entry.dart.multiplier !== shown) {
        fail(i, `${press.entry.dart.segment} pressed on ${shown} went as ${press.entry.dart.multiplier}`);
      }
    }
    // An undo of a dart leaves the visit open: its multiplier stays, also while the undo saves.
    if (s.k === "undo" && turnBefore.dart > 0 && !undoingBefore && queue.getState().undoing) {
      if (queue.getState().multiplier !== shown) fail(i, `multiplier ${shown} became ${queue.getState().multiplier}`);
    }
    // The side at turn changing before a dart (the first throw) starts the turn's entry afresh.
    const turnAfter = fake.turn();
    if (
      turnAfter.game === turnBefore.game &&
      turnAfter.visit === turnBefore.visit &&
      turnAfter.side !== turnBefore.side &&
      (queue.getState().typed !== "" || queue.getState().multiplier !== 1)
    ) {
      fail(i, `the side at turn changed and kept ${JSON.stringify(queue.getState())}`);
    }

    // Applied at most once, each at the turn it was made for and for the
    // side, leg and game it was made for, and a held press only once the
    // scorer sent it; never one named as left from a finished leg or a turn
    // recorded elsewhere.
    for (const entry of applied.slice(appliedSeen)) {
      const press = entry.press;
      if (press === undefined) continue;
      if (accounted.has(press.seq)) fail(i, `press ${press.seq} applied twice`);
      accounted.add(press.seq);
      if (!sameTurn(press.turn, entry.at)) {
        fail(i, `press ${press.seq} made for ${JSON.stringify(press.turn)} applied at ${JSON.stringify(entry.at)}`);
      }
      const owner = owners.get(press.seq);
      const at = entry.at;
      if (owner === undefined || owner.game !== at.game || owner.set !== at.set || owner.leg !== at.leg) {
        fail(i, `press ${press.seq} made for ${JSON.stringify(owner)} applied at ${JSON.stringify(at)}`);
      } else if (owner.side !== at.side) {
        fail(
          i,
          `press ${press.seq} (${JSON.stringify(press.entry)}) made for side ${owner.side} applied for ${at.side}`,
        );
      }
      if (over.has(press.seq)) fail(i, `press ${press.seq} named as not to be sent was sent`);
      const since = known.get(press.seq)?.heldSince ?? null;
      if (since !== null && lastSend < since) fail(i, `held press ${press.seq} sent without the scorer`);
    }
    appliedSeen = applied.length;

    // Nothing vanishes: a press the line no longer holds was applied,
    // cleared by the scorer, given back to the empty field, or refused to a
    // device without control (whose refusal the session names).
    const now = new Map(queue.presses().map((p) => [p.press.seq, p]));
    const clearing = s.k === "clear" || s.k === "clearFinished" || s.k === "clearStray";
    for (const [seq, { press }] of known) {
      if (now.has(seq) || accounted.has(seq)) continue;
      accounted.add(seq);
      if (clearing) continue;
      if (!state.owns) continue;
      const text = press.entry.kind === "total" ? press.entry.text : null;
      if (text !== null && fieldBefore === "" && queue.getState().typed === text) continue;
      fail(i, `press ${seq} (${JSON.stringify(press.entry)}) vanished`);
    }
    const named = overEntries();
    for (const [seq, { press, held }] of now) {
      let since = known.get(seq)?.heldSince ?? null;
      if (since !== null && lastSend >= since) since = null;
      if (held && since === null) since = i;
      known.set(seq, { press, heldSince: since });
      // A press belongs to the game, leg and side it was first placed in.
      const turn = press.turn;
      if (turn !== null) {
        const owner = owners.get(seq);
        if (owner === undefined) {
          owners.set(seq, { game: turn.game, set: turn.set, leg: turn.leg, side: turn.side });
        } else if (
          owner.game !== turn.game ||
          owner.set !== turn.set ||
          owner.leg !== turn.leg ||
          owner.side !== turn.side
        ) {
          fail(i, `press ${seq} made for ${JSON.stringify(owner)} moved to ${JSON.stringify(turn)}`);
        }
      }
      // Named as not to be sent, it stays so until cleared, whatever is undone.
      if (named.has(press.entry)) over.add(seq);
      else if (over.has(seq)) fail(i, `press ${seq} named as not to be sent became sendable again`);
    }
    for (const seq of accounted) known.delete(seq);

    // A new turn opens on Single unless the scorer chose otherwise for it.
    const idle = queue.presses().length === 0 && fake.waiting.length === 0 && state.uncertain === null;
    if (idle && choiceVisit !== null && choiceVisit !== visitKey() && queue.getState().multiplier !== 1) {
      fail(i, `multiplier ${queue.getState().multiplier} carried into a new turn`);
    }
  }
}

describe("the score entry's line over random sequences", () => {
  it("records every press once, for its side and turn with its key's multiplier, or keeps it in view; sends nothing held without the scorer nor anything named as not to be sent", async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(step, { minLength: 10, maxLength: 80 }), (steps) => play(steps)),
      { numRuns: 1500 },
    );
  });
});
