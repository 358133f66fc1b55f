// The score entry's line played against a fake server through random
// sequences: presses and multiplier choices, answers that come late,
// refused or cut off (before or after the server applied them) in either
// order with the new state, drops, retries, undo (also while presses are
// made, and back across a leg's end), control changing hands while another
// device scores, the first throw changed, the checkout question, legs and
// games ending, a fixture game un-started and another started in its place,
// another device winning legs, busting and throwing any dart, the pairing
// reset that drops an unconfirmed request, and Clear on one notice of many.
// After every step it checks what a scorer relies on: each press keeps the
// place it was given, is recorded there or nowhere (twice only when the
// scorer sent again one named as maybe recorded), and until then is named
// with its side, by its own game's name, in what the panel shows; a Clear
// drops exactly what its notice names.

import fc from "fast-check";
import { describe, it } from "vitest";
import type { Match } from "../../../records";
import { game } from "../../../testing/records";
import { scorer, type Outcome } from "../../../testing/scorer";
import { entryLabel, sameTurn, type Press, type Turn } from "./entryLine";
import type { EntryState } from "./entryQueue";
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
  | { k: "retry" }
  | { k: "send" }
  | { k: "clear" }
  | { k: "clearFinished" }
  | { k: "clearStray"; which: number }
  | { k: "undo" }
  | { k: "otherVisit"; score: number | "bust" | "checkout" }
  | { k: "otherDart"; segment: number; multiplier: Multiplier }
  | { k: "otherUndo" }
  | { k: "firstThrow" }
  | { k: "checkout"; zivar: number }
  | { k: "cancel" }
  | { k: "nextLeg" }
  | { k: "newGame" }
  | { k: "restart" }
  | { k: "pairingReset" }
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
  { weight: 3, arbitrary: fc.constant<Step>({ k: "retry" }) },
  { weight: 2, arbitrary: fc.constant<Step>({ k: "send" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "clear" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "clearFinished" }) },
  { weight: 2, arbitrary: fc.integer({ min: 0, max: 2 }).map((which) => ({ k: "clearStray", which }) as Step) },
  { weight: 3, arbitrary: fc.constant<Step>({ k: "undo" }) },
  // Another device scores anything: totals, busts, the checkout that wins the leg, any dart.
  {
    weight: 2,
    arbitrary: fc
      .constantFrom<number | "bust" | "checkout">(0, 3, 26, 41, 60, "bust", "checkout")
      .map((score) => ({ k: "otherVisit", score }) as Step),
  },
  {
    weight: 2,
    arbitrary: fc
      .record({
        segment: fc.constantFrom(0, 1, 5, 10, 19, 20, 25),
        multiplier: fc.constantFrom<Multiplier>(1, 2, 3),
      })
      .map(({ segment, multiplier }) => ({
        k: "otherDart",
        segment,
        multiplier: segment === 0 ? 1 : segment === 25 && multiplier === 3 ? 2 : multiplier,
      })) as fc.Arbitrary<Step>,
  },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "otherUndo" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "firstThrow" }) },
  { weight: 2, arbitrary: fc.integer({ min: 1, max: 3 }).map((zivar) => ({ k: "checkout", zivar }) as Step) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "cancel" }) },
  { weight: 2, arbitrary: fc.constant<Step>({ k: "nextLeg" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "newGame" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "restart" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "pairingReset" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "lose" }) },
  { weight: 1, arbitrary: fc.constant<Step>({ k: "regain" }) },
);

/** A short leg, so that checkouts, busts and leg ends come often; each game with its own players. */
const start = (players: [string, string] = ["Anna", "Ben"]): Match =>
  game({ scores: [61, 70] }, { starting_score: 101, players });

/** What the panel names of the presses not yet recorded: how many of each label, by side and that side's name. */
function named(view: EntryState, turn: Turn): Map<string, number> {
  const counts = new Map<string, number>();
  const add = (side: number, name: string, label: string) => {
    const key = `${side}|${name}|${label}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  };
  // The slots are the visit under the heading, the side at turn.
  const atTurn = turn.names[turn.side];
  for (const slot of view.slots) {
    if (slot.state !== null && slot.state !== "recorded") add(turn.side, atTurn, slot.label);
  }
  // The checkout question is asked for the turn being played.
  if (view.checkout !== null) add(turn.side, atTurn, view.checkout);
  const runs = [...view.onWay, ...view.heldRuns, ...view.stray, ...view.finishedRuns];
  for (const run of [...runs, ...view.unplacedRuns, ...view.undoneRuns]) {
    for (const entry of run.entries) add(run.side, run.name, entryLabel(entry));
  }
  return counts;
}

/** The game `game` (of id `id`) holds `press` at its place: that dart, or that side's visit with that total or bust. */
function holds(game: Match, id: string, press: Press): boolean {
  const turn = press.turn;
  if (turn === null || turn.game !== id) return false;
  const visit = game.history[turn.visit];
  const entry = press.entry;
  if (entry.kind === "dart") {
    const dart = visit === undefined ? game.pending[turn.dart] : visit.zivar[turn.dart];
    return dart?.segment === entry.dart.segment && dart.multiplier === entry.dart.multiplier;
  }
  if (visit === undefined || visit.player !== turn.side) return false;
  return entry.kind === "bust" ? visit.bust : !visit.bust && visit.score === Number(entry.text);
}

async function play(steps: Step[]): Promise<void> {
  const fake = scorer(start());
  const { queue, state, applied } = fake;
  // Every press the line was seen to hold, and what became of it.
  const known = new Map<number, { press: Press; heldSince: number | null }>();
  const accounted = new Set<number>();
  // The place each press was given, from the moment it is known.
  const places = new Map<number, Turn>();
  // What each press was when first seen: its entry and the side it is named with.
  const firstSeen = new Map<number, { what: string; whom: string | null }>();
  // Presses named as not to be sent: left from a finished leg, a place passed, an undo refused.
  const over = new Set<number>();
  let lastSend = -1;
  let games = 1;
  // The text of a total the server gave back to the field, while it is there.
  let givenBack: string | null = null;
  // Presses named as maybe recorded: the scorer may send them again knowingly.
  const doubted = new Set<number>();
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
    return new Set<unknown>([...view.finished, ...view.stray.flatMap((g) => g.entries), ...view.undone]);
  };
  const left = () => state.game.scores[state.game.turn === 1 ? 1 : 0];

  const fail = (i: number, what: string) => {
    throw new Error(`step ${i} (${JSON.stringify(steps[i])}): ${what}\n${JSON.stringify(steps.slice(0, i + 1))}`);
  };

  for (const [i, s] of steps.entries()) {
    const fieldBefore = queue.getState().typed;
    const idleBefore = queue.presses().length === 0 && fake.waiting.length === 0;
    const shown = queue.getState().multiplier;
    const turnBefore = fake.turn();
    const ownerBefore = queue.getState().field;
    const undoingBefore = queue.getState().undoing;
    // What the notice chosen for a Clear names.
    let clearing: Set<number> | null = null;
    switch (s.k) {
      case "digit":
        queue.press(s.d);
        break;
      case "record":
        queue.record();
        break;
      case "remaining":
        // The checkout typed whole, as a quick total would.
        queue.type(String(left()));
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
      case "multiplier": {
        queue.chooseMultiplier(s.m);
        // The visit the choice is for: the one being played, or during an
        // undo the one the undo leads back to.
        const place = queue.multiplierPlace();
        choiceVisit = idleBefore && place !== null ? `${place.game}/${place.set}/${place.leg}/${place.visit}` : null;
        break;
      }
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
        await fake.retry();
        break;
      case "send":
        if (queue.getState().held.length > 0 && free()) {
          lastSend = i;
          queue.sendHeld();
        }
        break;
      case "clear":
        clearing = new Set(queue.presses().flatMap(({ press }) => (overEntries().has(press.entry) ? [] : [press.seq])));
        queue.clearHeld();
        break;
      case "clearFinished": {
        const seqs = queue.getState().finishedSeqs;
        clearing = new Set(seqs);
        queue.clear(seqs);
        break;
      }
      case "clearStray": {
        // One of the clear-only notices: a stray group, or the presses of a refused undo.
        const view = queue.getState();
        const notices = [...view.stray.map((g) => g.seqs), ...(view.undone.length > 0 ? [view.undoneSeqs] : [])];
        const seqs = notices[s.which % Math.max(1, notices.length)] ?? [];
        clearing = new Set(seqs);
        queue.clear(seqs);
        break;
      }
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
          const score = s.score === "checkout" ? left() : s.score === "bust" ? 0 : s.score;
          const checkout = s.score === "checkout";
          fake.other({
            type: "score",
            input: { type: "visit", score, zivar_used: 3, checkout, bust: s.score === "bust" },
          });
        }
        break;
      case "otherDart":
        if (!state.owns && !state.busy) {
          fake.other({
            type: "score",
            input: { type: "dart", dart: { segment: s.segment, multiplier: s.multiplier } },
          });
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
          fake.newGame(`g${games}`, start(games % 2 === 0 ? ["Cat", "Dan"] : ["Anna", "Ben"]));
        }
        break;
      case "restart":
        // An untouched game is un-started and another starts in its place,
        // with other players: the server names it as another game.
        if (
          !state.busy &&
          state.uncertain === null &&
          state.game.history.length === 0 &&
          state.game.pending.length === 0
        ) {
          games += 1;
          fake.newGame(`g${games}`, start(games % 2 === 0 ? ["Eve", "Fay"] : ["Anna", "Ben"]));
        }
        break;
      case "pairingReset":
        fake.resetPairing();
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
    if (s.k === "undo" && turnBefore.dart > 0 && idleBefore && !undoingBefore && queue.getState().undoing) {
      if (queue.getState().multiplier !== shown) fail(i, `multiplier ${shown} became ${queue.getState().multiplier}`);
    }
    // The side at turn changing before a dart (the first throw) keeps the
    // typed total, now for the side that throws, and starts the multiplier afresh.
    const turnAfter = fake.turn();
    if (
      turnAfter.game === turnBefore.game &&
      turnAfter.set === turnBefore.set &&
      turnAfter.leg === turnBefore.leg &&
      turnAfter.visit === turnBefore.visit &&
      turnAfter.side !== turnBefore.side
    ) {
      const after = queue.getState();
      if (after.typed !== fieldBefore || after.multiplier !== 1) {
        fail(i, `the side at turn changed: typed ${fieldBefore} became ${JSON.stringify(after)}`);
      }
      if (after.typed !== "" && after.field !== null && ownerBefore !== null && after.field.side === ownerBefore.side) {
        fail(i, `a total typed for side ${ownerBefore.side} stayed for it after the first throw changed`);
      }
    }

    // Applied at most once, each at the very place it was given (game, set,
    // leg, visit, dart and side), and a held press only once the scorer sent
    // it; never one named as not to be sent.
    // A dart of the scorer's recorded now: the turn it is for is scored dart by dart.
    const dartRecorded = applied
      .slice(appliedSeen)
      .some((entry) => entry.press !== undefined && entry.press.entry.kind === "dart");
    for (const entry of applied.slice(appliedSeen)) {
      const press = entry.press;
      if (press === undefined) continue;
      if (accounted.has(press.seq) && !doubted.has(press.seq)) fail(i, `press ${press.seq} applied twice`);
      accounted.add(press.seq);
      const place = places.get(press.seq) ?? press.turn;
      if (!sameTurn(place, entry.at)) {
        fail(i, `press ${press.seq} placed at ${JSON.stringify(place)} applied at ${JSON.stringify(entry.at)}`);
      }
      if (over.has(press.seq)) fail(i, `press ${press.seq} named as not to be sent was sent`);
      const since = known.get(press.seq)?.heldSince ?? null;
      if (since !== null && lastSend < since) fail(i, `held press ${press.seq} sent without the scorer`);
    }
    appliedSeen = applied.length;

    // Nothing vanishes, with control or without: a press the line no longer
    // holds was applied, cleared by the scorer, or given back to the empty field.
    const now = new Map(queue.presses().map((p) => [p.press.seq, p]));
    for (const [seq, { press }] of known) {
      if (now.has(seq) || accounted.has(seq)) continue;
      accounted.add(seq);
      if (clearing?.has(seq) === true) continue;
      // Its request dropped unanswered, the game holds the very same at its place: taken as recorded.
      if (s.k === "pairingReset" && holds(state.game, fake.turn().game, press)) continue;
      const text = press.entry.kind === "total" ? press.entry.text : null;
      if (text !== null && fieldBefore === "" && queue.getState().typed === text) {
        givenBack = text;
        continue;
      }
      fail(i, `press ${seq} (${JSON.stringify(press.entry)}) vanished`);
    }
    // A total given back stays in view, in the field or held, until the
    // scorer edits, records or clears it, records that turn otherwise (a
    // bust, its darts, also a held dart sent), or the first throw changes.
    if (givenBack !== null) {
      const scorerTouched = [
        "digit",
        "record",
        "remaining",
        "bust",
        "number",
        "bull",
        "clear",
        "clearFinished",
        "clearStray",
      ];
      const typedNow = queue.getState().typed;
      if (
        scorerTouched.includes(s.k) ||
        s.k === "firstThrow" ||
        dartRecorded ||
        (typedNow !== "" && typedNow !== givenBack)
      ) {
        givenBack = null;
      } else if (typedNow === "") {
        const back = givenBack;
        if (!queue.presses().some(({ press }) => press.entry.kind === "total" && press.entry.text === back)) {
          fail(i, `the total ${back} given back left the field and is not in view`);
        }
        givenBack = null;
      }
    }
    const namedOver = overEntries();
    for (const [seq, { press, held }] of now) {
      if (press.doubt === true) {
        doubted.add(seq);
      }
      let since = known.get(seq)?.heldSince ?? null;
      if (since !== null && lastSend >= since) since = null;
      if (held && since === null) since = i;
      known.set(seq, { press, heldSince: since });
      // What was pressed is never rewritten, nor, once its place is known,
      // for whom: a typed total is never split, nor a placed press renamed
      // for another side, and it is its place's side. A press made while an
      // undo whose outcome cannot be foreseen saves takes its side with its
      // place, once the undo's answer is in.
      const what = JSON.stringify(press.entry);
      const whom = press.turn === null ? null : `${press.who.side}|${press.who.names[press.who.side]}`;
      const first = firstSeen.get(seq);
      if (first === undefined) {
        firstSeen.set(seq, { what, whom });
      } else {
        if (first.what !== what) fail(i, `press ${seq} was ${first.what}, now ${what}`);
        if (first.whom === null) first.whom = whom;
        else if (whom !== null && whom !== first.whom) fail(i, `press ${seq} was for ${first.whom}, now ${whom}`);
      }
      if (press.turn !== null && press.turn.side !== press.who.side) {
        fail(i, `press ${seq} for side ${press.turn.side} is named with side ${press.who.side}`);
      }
      // The place a press was given is never rewritten.
      const turn = press.turn;
      const place = places.get(seq);
      if (place === undefined) {
        if (turn !== null) places.set(seq, turn);
      } else if (turn === null || !sameTurn(place, turn)) {
        fail(i, `press ${seq} placed at ${JSON.stringify(place)} moved to ${JSON.stringify(turn)}`);
      }
      // Named as not to be sent, it stays so until cleared, whatever is undone.
      if (namedOver.has(press.entry)) over.add(seq);
      else if (over.has(seq)) fail(i, `press ${seq} named as not to be sent became sendable again`);
    }
    for (const seq of accounted) {
      known.delete(seq);
      firstSeen.delete(seq);
    }

    // Every press not yet recorded is named, with its side, in what the panel shows.
    const view = queue.getState();
    const shownNames = named(view, fake.turn());
    const needed = new Map<string, number>();
    for (const { press } of now.values()) {
      const key = `${press.who.side}|${press.who.names[press.who.side]}|${entryLabel(press.entry)}`;
      needed.set(key, (needed.get(key) ?? 0) + 1);
    }
    for (const [key, count] of needed) {
      if ((shownNames.get(key) ?? 0) < count) {
        fail(i, `${count} × ${key} not yet recorded, ${shownNames.get(key) ?? 0} named: ${JSON.stringify(view)}`);
      }
    }

    // A new turn opens on Single unless the scorer chose otherwise for it.
    const idle = queue.presses().length === 0 && fake.waiting.length === 0 && state.uncertain === null;
    if (idle && choiceVisit !== null && choiceVisit !== visitKey() && queue.getState().multiplier !== 1) {
      fail(i, `multiplier ${queue.getState().multiplier} carried into a new turn`);
    }
  }
}

const accept: Step = { k: "answer", outcome: "accept", seenFirst: false };

describe("the score entry's line over random sequences", () => {
  it.each<[string, Step[]]>([
    [
      "a press placed at dart 1 sent after an undo",
      [
        { k: "number", segment: 1 },
        { k: "drop" },
        { k: "number", segment: 1 },
        { k: "reconnect" },
        { k: "multiplier", m: 1 },
        accept,
        { k: "remaining" },
        { k: "record" },
        { k: "checkout", zivar: 1 },
        { k: "undo" },
        accept,
        { k: "send" },
        { k: "otherVisit", score: 3 },
        accept,
      ],
    ],
    [
      "a press made during an undo, sent into the next game",
      [{ k: "undo" }, { k: "number", segment: 1 }, accept, { k: "newGame" }, { k: "send" }, accept],
    ],
    [
      "a dart of a new leg behind an unconfirmed one",
      [
        { k: "bull" },
        { k: "answer", outcome: "cut-lost", seenFirst: false },
        { k: "lose" },
        { k: "clear" },
        { k: "nextLeg" },
        { k: "bull" },
        { k: "multiplier", m: 1 },
        { k: "otherVisit", score: 3 },
      ],
    ],
    [
      "a multiplier chosen while an unconfirmed undo waits, for the visit the undo returns to",
      [
        { k: "digit", d: "0" },
        { k: "record" },
        accept,
        { k: "undo" },
        { k: "answer", outcome: "cut-lost", seenFirst: false },
        { k: "multiplier", m: 3 },
        { k: "retry" },
      ],
    ],
    [
      "a total given back for a turn whose held dart the scorer then sends",
      [
        { k: "remaining" },
        { k: "number", segment: 1 },
        { k: "answer", outcome: "refuse", seenFirst: false },
        { k: "digit", d: "0" },
        { k: "record" },
        accept,
        { k: "send" },
        accept,
      ],
    ],
  ])("holds on %s", async (_name, steps) => {
    await play(steps);
  });

  // At the default size most sequences are short; at the largest, every one
  // is as long as it may be, where long runs of drops, undos and games meet.
  it.each([
    ["of every length", undefined, 1500],
    ["of the greatest length", "max", 300],
  ] as const)(
    "records every press once, at the place it was given with its key's multiplier, or names it with its side; sends nothing held without the scorer nor anything named as not to be sent, over sequences %s",
    async (_name, size, numRuns) => {
      await fc.assert(
        fc.asyncProperty(fc.array(step, { minLength: 10, maxLength: 80, size }), (steps) => play(steps)),
        { numRuns },
      );
    },
  );
});
