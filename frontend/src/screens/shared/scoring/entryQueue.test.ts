import { describe, expect, it } from "vitest";
import type { Command, Dart, Match, ScoreAction } from "../../../records";
import { game } from "../../../testing/records";
import { EntryQueue, entryLabel, type QueuedEntry } from "./entryQueue";

type Outcome = "accept" | "refuse" | "unconfirmed";

/**
 * A session and server in one: requests wait until the test answers them,
 * one at a time as the session allows, and an accepted one moves the game
 * as the server would (a visit ends the turn; three zivar, or zivar that
 * finish the leg, make a visit).
 */
function desk(start: Match = game()) {
  const state = { game: start, busy: false, uncertain: false, owns: true };
  const sent: Command[] = [];
  const pending: Array<(outcome: Outcome, before?: () => void) => void> = [];
  const queue = new EntryQueue({
    latest: () => ({
      sendable: !state.busy && !state.uncertain && state.owns,
      owns: state.owns,
      uncertain: state.uncertain,
      game: state.game,
    }),
    submit: (command) => {
      if (state.busy || state.uncertain) throw new Error("a second request while one is in flight");
      sent.push(command);
      state.busy = true;
      return new Promise<boolean>((done) =>
        pending.push((outcome, before) => {
          if (outcome === "accept" && command.type === "score") state.game = apply(state.game, command.input);
          if (outcome === "unconfirmed") state.uncertain = true;
          state.busy = false;
          // The panel may see the new turn before the request's promise settles.
          before?.();
          done(outcome === "accept");
        }),
      );
    },
  });
  queue.observeTurn();
  const answer = async (outcome: Outcome, before?: () => void) => {
    const next = pending.shift();
    if (next === undefined) throw new Error("nothing in flight");
    next(outcome, before);
    await Promise.resolve();
    await Promise.resolve();
  };
  const typeKeys = (keys: string) => {
    for (const key of keys) {
      if (key === "\n") queue.record();
      else queue.press(key as "0");
    }
  };
  return { queue, state, sent, pending, answer, typeKeys, view: () => queue.getState() };
}

function apply(g: Match, input: ScoreAction): Match {
  const side = g.turn === 1 ? 1 : 0;
  if (input.type === "visit") return visit(g, input.bust ? 0 : input.score, input.bust, []);
  if (input.type !== "dart") return g;
  const zivar: Dart[] = [...g.pending, input.dart];
  const total = zivar.reduce((sum, d) => sum + d.segment * d.multiplier, 0);
  if (total > g.scores[side] - 2 && total !== g.scores[side]) return visit(g, 0, true, zivar);
  if (zivar.length === 3 || total === g.scores[side]) return visit(g, total, false, zivar);
  return { ...g, pending: zivar };
}

function visit(g: Match, score: number, bust: boolean, zivar: Dart[]): Match {
  const side = g.turn === 1 ? 1 : 0;
  const scores: [number, number] = [g.scores[0], g.scores[1]];
  scores[side] -= score;
  const won = scores[side] === 0;
  const record = {
    set: g.set,
    leg: g.leg,
    player: side,
    score,
    zivar_used: 3,
    zivar,
    remaining: scores[side],
    bust,
    checkout: won,
  };
  return {
    ...g,
    scores,
    pending: [],
    history: [...g.history, record],
    turn: won ? g.turn : 1 - side,
    leg_winner: won ? side : null,
  };
}

const total = (score: number): Command => ({
  type: "score",
  input: { type: "visit", score, zivar_used: 3, checkout: false, bust: false },
});
const dart = (segment: number, multiplier: 1 | 2 | 3): Command => ({
  type: "score",
  input: { type: "dart", dart: { segment, multiplier } },
});
const labels = (entries: readonly QueuedEntry[]) => entries.map(entryLabel);
const visits = (g: Match) => g.history.map((v) => [v.player, v.score]);

describe("presses made while a visit saves", () => {
  it.each([
    ["after the answer settles", false],
    ["when the panel sees the new turn first", true],
  ])("records a typed sequence in order for the right players, seen %s", async (_name, observeFirst) => {
    const { queue, state, sent, typeKeys, answer, view } = desk();
    const before = observeFirst ? () => queue.observeTurn() : undefined;
    typeKeys("20\n");
    typeKeys("45\n6");
    expect(sent).toEqual([total(20)]);
    expect(labels(view().going)).toEqual(["45"]);
    await answer("accept", before);
    // The 6 was typed for a later turn: the new turn does not clear it.
    expect(view().typed).toBe("6");
    expect(sent).toEqual([total(20), total(45)]);
    typeKeys("0\n");
    await answer("accept", before);
    await answer("accept", before);
    expect(sent).toEqual([total(20), total(45), total(60)]);
    expect(visits(state.game)).toEqual([
      [0, 20],
      [1, 45],
      [0, 60],
    ]);
    expect(state.game.scores).toEqual([421, 456]);
    expect(view()).toMatchObject({ typed: "", going: [], held: [], sending: false });
  });

  it("clears a total typed for the turn when another turn begins, and records nothing for an empty field", async () => {
    const { queue, state, sent, typeKeys } = desk();
    queue.record();
    expect(sent).toEqual([]);
    typeKeys("45");
    // Undone or recorded elsewhere: what was typed was for the turn that went.
    state.game = visit(state.game, 60, false, []);
    queue.observeTurn();
    expect(queue.getState().typed).toBe("");
  });

  it("judges each total against what is left when its turn comes", async () => {
    // Anna has 60 left and Ben 101: the 60 typed while Anna's 20 saves is Ben's plain visit.
    const { queue, state, sent, typeKeys, answer, view } = desk(game({ scores: [60, 101] }));
    typeKeys("20\n60\n40\n");
    await answer("accept");
    expect(view().checkout).toBeNull();
    await answer("accept");
    expect(sent).toEqual([total(20), total(60)]);
    // Anna's 40 is a checkout now: its question opens and nothing goes before the answer.
    expect(view().checkout).toBe("40");
    expect(state.busy).toBe(false);
    const recorded = queue.answerCheckout(2);
    expect(sent.at(-1)).toEqual({
      type: "score",
      input: { type: "visit", score: 40, zivar_used: 2, checkout: true, bust: false },
    });
    await answer("accept");
    expect(await recorded).toBe(true);
    expect(state.game.leg_winner).toBe(0);
    expect(view().checkout).toBeNull();
  });

  it("sends zivar one at a time in order, the fourth to the next turn, and keeps a multiplier chosen ahead", async () => {
    const { queue, state, sent, answer, view } = desk();
    queue.chooseMultiplier(3);
    queue.number(20);
    queue.number(20);
    queue.number(20);
    queue.chooseMultiplier(2);
    queue.number(5);
    expect(sent).toEqual([dart(20, 3)]);
    await answer("accept");
    await answer("accept");
    await answer("accept");
    // The turn ended with the third, but Double was chosen for the next one.
    expect(view().multiplier).toBe(2);
    await answer("accept");
    expect(sent).toEqual([dart(20, 3), dart(20, 3), dart(20, 3), dart(5, 2)]);
    expect(visits(state.game)).toEqual([[0, 180]]);
    expect(state.game.pending).toEqual([{ segment: 5, multiplier: 2 }]);
  });

  it("resets the multiplier at the end of a turn when nothing was chosen for the next one", async () => {
    const { queue, answer, view } = desk();
    queue.chooseMultiplier(3);
    queue.number(20);
    await answer("accept");
    queue.number(20);
    await answer("accept");
    queue.number(20);
    await answer("accept");
    expect(view().multiplier).toBe(1);
  });

  it("holds the zivar pressed after the one that wins the leg", async () => {
    const { queue, sent, answer, view } = desk(game({ scores: [40, 501] }));
    queue.chooseMultiplier(2);
    queue.number(20);
    queue.number(5);
    await answer("accept");
    expect(sent).toEqual([dart(20, 2)]);
    expect(labels(view().held)).toEqual(["D5"]);
  });
});

describe("a failure stops the line", () => {
  it.each<[string, Outcome, number, string, string[]]>([
    // A refused visit comes back to its field to be corrected; the rest waits.
    ["the first visit refused", "refuse", 0, "20", ["45", "60"]],
    ["the second visit refused", "refuse", 1, "45", ["60"]],
    // An unconfirmed visit stays with the session's retry; the next total takes the field.
    ["the first visit unconfirmed", "unconfirmed", 0, "45", ["60"]],
    ["the second visit unconfirmed", "unconfirmed", 1, "60", []],
  ])(
    "%s: nothing after it is sent and what was not sent stays in view",
    async (_name, outcome, failing, typed, held) => {
      const { state, sent, typeKeys, answer, view } = desk();
      typeKeys("20\n45\n60\n");
      for (let i = 0; i < failing; i += 1) await answer("accept");
      await answer(outcome);
      expect(sent).toHaveLength(failing + 1);
      expect(view().typed).toBe(typed);
      expect(labels(view().held)).toEqual(held);
      expect(view().going).toEqual([]);
      expect(state.game.history).toHaveLength(failing);
    },
  );

  it("sends a corrected total alone, then what was held only when the scorer sends it", async () => {
    const { queue, state, sent, typeKeys, answer, view } = desk();
    typeKeys("20\n45\n60\n");
    await answer("refuse");
    queue.press("delete");
    queue.press("5");
    queue.record();
    expect(sent).toEqual([total(20), total(25)]);
    await answer("accept");
    expect(sent).toHaveLength(2);
    expect(labels(view().held)).toEqual(["45", "60"]);
    queue.sendHeld();
    await answer("accept");
    await answer("accept");
    expect(visits(state.game)).toEqual([
      [0, 25],
      [1, 45],
      [0, 60],
    ]);
    expect(view().held).toEqual([]);
  });

  it("keeps a total typed ahead in its field and lets the scorer clear what was held", async () => {
    const { queue, sent, typeKeys, answer, view } = desk();
    typeKeys("20\n45\n6");
    await answer("refuse");
    expect(view().typed).toBe("6");
    expect(labels(view().held)).toEqual(["20", "45"]);
    // A turn recorded while others are held joins them rather than jumping ahead.
    typeKeys("0\n");
    expect(labels(view().held)).toEqual(["20", "45", "60"]);
    expect(sent).toHaveLength(1);
    queue.clearHeld();
    expect(view().held).toEqual([]);
    typeKeys("26\n");
    expect(sent).toEqual([total(20), total(26)]);
  });

  it("keeps the next total after an unconfirmed visit through the turn its retry ends", async () => {
    const { queue, state, typeKeys, answer, view } = desk();
    typeKeys("20\n45\n");
    await answer("unconfirmed");
    expect(view().typed).toBe("45");
    // The retry was applied.
    state.uncertain = false;
    state.game = visit(state.game, 20, false, []);
    queue.observeTurn();
    expect(view().typed).toBe("45");
  });

  it("names refused and waiting zivar", async () => {
    const { queue, sent, answer, view } = desk();
    queue.chooseMultiplier(3);
    queue.number(20);
    queue.number(20);
    queue.chooseMultiplier(1);
    queue.number(5);
    await answer("accept");
    await answer("refuse");
    expect(sent).toEqual([dart(20, 3), dart(20, 3)]);
    expect(labels(view().held)).toEqual(["T20", "S5"]);
    queue.number(1);
    expect(labels(view().held)).toEqual(["T20", "S5", "S1"]);
    expect(sent).toHaveLength(2);
  });

  it("keeps the checkout question open beside a refused checkout, and gives its total back on cancel", async () => {
    const { queue, sent, typeKeys, answer, view } = desk(game({ scores: [40, 501] }));
    typeKeys("40\n60\n");
    expect(view().checkout).toBe("40");
    const recorded = queue.answerCheckout(1);
    await answer("refuse");
    expect(await recorded).toBe(false);
    expect(view().checkout).toBe("40");
    expect(labels(view().held)).toEqual(["60"]);
    queue.cancelCheckout();
    expect(view()).toMatchObject({ checkout: null, typed: "40" });
    expect(labels(view().held)).toEqual(["60"]);
    expect(sent).toHaveLength(1);
  });

  it("drops the field on losing control and does not offer the refused visit again", async () => {
    const { queue, state, sent, typeKeys, answer, view } = desk();
    typeKeys("20\n45\n6");
    state.owns = false;
    queue.controlLost();
    expect(view().typed).toBe("");
    expect(labels(view().held)).toEqual(["45"]);
    await answer("refuse");
    expect(view().typed).toBe("");
    expect(labels(view().held)).toEqual(["45"]);
    expect(sent).toHaveLength(1);
  });

  it("holds what waits when the connection goes, until the scorer sends it", async () => {
    const { queue, sent, typeKeys, answer, view } = desk();
    typeKeys("20\n45\n");
    queue.hold();
    await answer("accept");
    expect(sent).toHaveLength(1);
    expect(labels(view().held)).toEqual(["45"]);
    queue.sendHeld();
    expect(sent).toEqual([total(20), total(45)]);
  });
});
