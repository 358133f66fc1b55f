import { describe, expect, it } from "vitest";
import type { Command, Match } from "../../../records";
import { game, visit as visitRecord } from "../../../testing/records";
import { applyScore, scorer } from "../../../testing/scorer";
import { entryLabel, type QueuedEntry } from "./entryQueue";

const desk = scorer;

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
const runsOf = (runs: ReadonlyArray<{ side: number; entries: readonly QueuedEntry[] }>) =>
  runs.map((run) => [run.side, labels(run.entries)]);
const strays = (view: ReturnType<ReturnType<typeof desk>["view"]>) =>
  view.stray.map((g) => [g.side, g.over, labels(g.entries)]);

describe("presses made while a visit saves", () => {
  it.each([
    ["after the answer settles", false],
    ["when the panel sees the new turn first", true],
  ])("records a typed sequence in order for the right players, seen %s", async (_name, observeFirst) => {
    const { state, sent, typeKeys, answer, view } = desk();
    const before = observeFirst;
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
    const { queue, sent, typeKeys, change, view } = desk();
    queue.record();
    expect(sent).toEqual([]);
    typeKeys("45");
    // Undone or recorded elsewhere: what was typed was for the turn that went.
    change((g) => ({ ...g, turn: 1, history: [...g.history, visitRecord()] }));
    expect(view().typed).toBe("");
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
    // Left from the leg that is over: named as such, never sent into the next.
    expect(view().held).toEqual([]);
    expect(labels(view().finished)).toEqual(["D5"]);
  });
});

describe("a failure stops the line", () => {
  it.each<[string, "refuse" | "cut-lost" | "cut-applied", number, string, string[]]>([
    // A refused visit comes back to its field to be corrected; the rest waits.
    ["the first visit refused", "refuse", 0, "20", ["45", "60"]],
    ["the second visit refused", "refuse", 1, "45", ["60"]],
    // An unconfirmed visit stays with the session's retry; what followed it is named.
    ["the first visit unconfirmed", "cut-lost", 0, "", ["45", "60"]],
    ["the second visit applied, its answer cut", "cut-applied", 1, "", ["60"]],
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
      expect(state.game.history).toHaveLength(outcome === "cut-applied" ? failing + 1 : failing);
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

  it("keeps a total typed for a later turn through an unconfirmed visit, its retry and the held visit sent", async () => {
    const { queue, state, typeKeys, answer, retry, view } = desk();
    typeKeys("20\n45\n30");
    await answer("cut-lost");
    expect(view()).toMatchObject({ typed: "30", going: [] });
    expect(labels(view().held)).toEqual(["45"]);
    await retry();
    // Held: it goes only when the scorer sends it, and the field keeps Anna's next total.
    expect(labels(view().held)).toEqual(["45"]);
    queue.sendHeld();
    await answer("accept");
    expect(visits(state.game)).toEqual([
      [0, 20],
      [1, 45],
    ]);
    expect(view()).toMatchObject({ typed: "30", field: { side: 0, forNow: true }, held: [] });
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

  it("drops the field on losing control and keeps the visit refused meanwhile named, with what followed it", async () => {
    const { queue, state, sent, typeKeys, answer, view } = desk();
    typeKeys("20\n45\n6");
    state.owns = false;
    queue.drive();
    expect(view().typed).toBe("");
    expect(labels(view().held)).toEqual(["45"]);
    await answer("refuse");
    expect(view().typed).toBe("");
    expect(view().heldRuns.map((run) => [run.side, labels(run.entries)])).toEqual([
      [0, ["20"]],
      [1, ["45"]],
    ]);
    expect(sent).toHaveLength(1);
  });

  it("holds what waits when the connection goes, until the scorer sends it", async () => {
    const { queue, state, sent, typeKeys, answer, view } = desk();
    typeKeys("20\n45\n");
    state.connected = false;
    queue.drive();
    await answer("accept");
    state.connected = true;
    queue.drive();
    expect(sent).toHaveLength(1);
    expect(labels(view().held)).toEqual(["45"]);
    queue.sendHeld();
    expect(sent).toEqual([total(20), total(45)]);
  });
});

describe("every press belongs to the turn it was made for", () => {
  const players = (g: Match) => g.history.map((v) => [v.player, v.zivar.map((d) => `${d.multiplier}x${d.segment}`)]);

  it.each([
    ["after the answer settles", false],
    ["when the panel sees the new turn first", true],
  ])("a multiplier chosen while a dart saves stays with its visit, seen %s", async (_name, seenFirst) => {
    const { queue, state, answer, view } = desk();
    queue.number(20);
    queue.chooseMultiplier(3);
    queue.number(20);
    queue.number(20);
    expect(view().multiplier).toBe(1);
    queue.number(20);
    for (let i = 0; i < 4; i += 1) await answer("accept", seenFirst);
    expect(players(state.game)).toEqual([[0, ["1x20", "3x20", "3x20"]]]);
    expect(state.game.pending).toEqual([{ segment: 20, multiplier: 1 }]);
    expect(view().multiplier).toBe(1);
  });

  it("opens the next leg and the next game on Single after a winning double", async () => {
    const { queue, state, answer, change, view } = desk(game({ scores: [40, 501] }));
    queue.chooseMultiplier(2);
    queue.number(20);
    await answer("accept");
    expect(state.game.leg_winner).toBe(0);
    change((g) => applyScore(g, { type: "next_leg" }) as Match);
    expect(view().multiplier).toBe(1);
    queue.chooseMultiplier(2);
    state.gameId = "g2";
    change(() => game());
    expect(view().multiplier).toBe(1);
  });

  it("keeps keys typed while the checkout question is open behind it, never sent into the leg it ends", async () => {
    const { queue, state, sent, typeKeys, answer, view } = desk(game({ scores: [40, 501] }));
    typeKeys("40\n60\n45\n");
    expect(view().checkout).toBe("40");
    expect(labels(view().going)).toEqual(["60", "45"]);
    const recorded = queue.answerCheckout(2);
    await answer("accept");
    expect(await recorded).toBe(true);
    expect(state.game.leg_winner).toBe(0);
    expect(labels(view().finished)).toEqual(["60", "45"]);
    queue.sendHeld();
    expect(sent).toHaveLength(1);
  });

  it("gives the checkout's total back on cancel and holds the keys typed after it for the scorer", async () => {
    const { queue, state, sent, typeKeys, view } = desk(game({ scores: [501, 40] }, { starting_player: 1 }));
    typeKeys("40\n60\n45");
    queue.cancelCheckout();
    expect(view()).toMatchObject({ checkout: null, typed: "45" });
    expect(labels(view().held)).toEqual(["40", "60"]);
    expect(sent).toEqual([]);
    // Sent by the scorer, from Ben's turn: the checkout is asked again, and the 60 waits behind it.
    queue.sendHeld();
    expect(view().checkout).toBe("40");
    expect(labels(view().going)).toEqual(["60"]);
    expect(sent).toEqual([]);
    expect(state.game.history).toHaveLength(0);
  });

  it("never sends a press left from a finished game into the next one", async () => {
    const { queue, state, sent, answer, change, view } = desk(game({ scores: [40, 501] }));
    queue.chooseMultiplier(2);
    queue.number(20);
    queue.number(20);
    await answer("accept");
    state.gameId = "g2";
    change(() => game());
    expect(labels(view().finished)).toEqual(["D20"]);
    expect(view().finishedGame).toBe(true);
    queue.sendHeld();
    expect(sent).toHaveLength(1);
    queue.clearFinished();
    expect(view().finished).toEqual([]);
  });

  it("holds a dart tapped during a drop, and names a total whose place another device filled before its retry", async () => {
    const { queue, state, sent, typeKeys, answer, retry, other, view } = desk();
    state.connected = false;
    queue.drive();
    queue.number(5);
    expect(labels(view().held)).toEqual(["S5"]);
    state.connected = true;
    queue.clearHeld();
    typeKeys("60\n45");
    await answer("cut-lost");
    // The desk takes over and records Anna's turn; the phone's retry is refused.
    state.owns = false;
    queue.drive();
    other(total(26));
    state.owns = true;
    await retry();
    // Anna's 60 was never recorded and never will be: named, as hers, only to be cleared.
    expect(strays(view())).toEqual([[0, "recorded", ["60"]]]);
    expect(view()).toMatchObject({ held: [], canSendHeld: false });
    expect(state.game.history.map((v) => v.score)).toEqual([26]);
    expect(sent).toHaveLength(1);
  });

  it.each([
    ["refused", false],
    ["accepted", true],
  ])("waits for an undo's answer before a total typed meanwhile goes: undo %s", async (_name, accepted) => {
    const { queue, state, sent, typeKeys, answer, applied } = desk();
    typeKeys("60\n");
    await answer("accept");
    const undone = queue.undo();
    typeKeys("66\n");
    expect(sent.at(-1)).toEqual({ type: "undo" });
    // Refused: the desk took over while it saved.
    state.owns = accepted;
    await answer("accept");
    state.owns = true;
    queue.drive();
    expect(await undone).toBe(accepted);
    if (accepted) await answer("accept");
    expect(visits(state.game)).toEqual(accepted ? [[0, 66]] : [[0, 60]]);
    // Refused, Anna's recorded 60 stands: the 66 meant to replace it is never Ben's.
    expect(labels(queue.getState().held)).toEqual([]);
    expect(queue.getState().stray.map((g) => [g.side, g.over, labels(g.entries)])).toEqual(
      accepted ? [] : [[0, "recorded", ["66"]]],
    );
    expect(applied.filter((a) => a.press !== undefined).every((a) => a.press?.turn?.visit === a.at.visit)).toBe(true);
  });
});

describe("an unconfirmed checkout whose question was closed", () => {
  it.each([
    ["refused: its total comes back to the field", "refuse" as const, "40", null],
    ["applied: the leg is won and nothing comes back", "accept" as const, "", 0],
  ])("retried and %s", async (_name, outcome, typed, winner) => {
    const { queue, state, typeKeys, answer, retry, change, view } = desk(game({ scores: [40, 501] }));
    typeKeys("40\n");
    void queue.answerCheckout(2);
    await answer("cut-lost");
    expect(view().checkout).toBe("40");
    queue.cancelCheckout();
    expect(view()).toMatchObject({ checkout: null, typed: "" });
    // Refused: something else changed the match (not its turn) since the request was made.
    if (outcome === "refuse") change((g) => ({ ...g }));
    await retry();
    expect(view()).toMatchObject({ checkout: null, typed, held: [] });
    expect(state.game.leg_winner).toBe(winner);
  });
});

describe("a press is only ever recorded for its own side", () => {
  const firstThrow = (g: Match): Match => {
    const side = g.turn === 1 ? 0 : 1;
    return { ...g, config: { ...g.config, starting_player: side }, turn: side, leg_starter: side };
  };

  it("keeps the visit's multiplier on the pad and on a dart tapped while the undo of its dart saves", async () => {
    const { queue, state, sent, answer, view } = desk();
    queue.chooseMultiplier(3);
    queue.number(20);
    await answer("accept");
    const undone = queue.undo();
    expect(view()).toMatchObject({ undoing: true, multiplier: 3 });
    queue.number(19);
    await answer("accept");
    expect(await undone).toBe(true);
    expect(view().multiplier).toBe(3);
    await answer("accept");
    expect(sent).toEqual([dart(20, 3), { type: "undo" }, dart(19, 3)]);
    expect(state.game.pending).toEqual([{ segment: 19, multiplier: 3 }]);
  });

  it.each<[string, (fake: ReturnType<typeof desk>) => void, string]>([
    ["recorded by another device", (fake) => fake.other(total(60)), "recorded"],
    ["now the other side's (the first throw changed)", (fake) => fake.change(firstThrow), "otherSide"],
  ])("names zivar held for Anna's turn %s with her side, and only clears them", (_name, meanwhile, over) => {
    const fake = desk();
    const { queue, state, sent, view } = fake;
    state.connected = false;
    queue.drive();
    queue.number(20);
    queue.number(20);
    expect(labels(view().held)).toEqual(["S20", "S20"]);
    // Another device scores while this one is away.
    state.connected = true;
    state.owns = false;
    queue.drive();
    meanwhile(fake);
    state.owns = true;
    queue.drive();
    expect(view()).toMatchObject({ held: [], canSendHeld: false });
    expect(strays(view())).toEqual([[0, over, ["S20", "S20"]]]);
    queue.sendHeld();
    queue.number(5);
    // Nothing of Anna's goes into Ben's turn; Ben's own dart goes.
    expect(sent).toEqual([dart(5, 1)]);
    queue.clearStray();
    expect(view().stray).toEqual([]);
  });

  const bust: Command = {
    type: "score",
    input: { type: "visit", score: 0, zivar_used: 3, checkout: false, bust: true },
  };
  const correct = (fake: ReturnType<typeof desk>) => {
    fake.queue.press("delete");
    fake.queue.press("delete");
    fake.typeKeys("40\n");
  };

  it.each<[string, (fake: ReturnType<typeof desk>) => void, Command, number]>([
    ["Record bust", (fake) => fake.queue.bust(), bust, 0],
    ["the refused total corrected", correct, total(40), 40],
  ])(
    "after a refused total, %s goes for the turn being played ahead of the total held for the next",
    async (_name, press, command, score) => {
      const fake = desk(game({ scores: [42, 501] }));
      const { queue, state, sent, typeKeys, answer, view } = fake;
      typeKeys("41\n26\n");
      await answer("refuse");
      expect(view()).toMatchObject({ typed: "41", canSendHeld: false });
      expect(labels(view().held)).toEqual(["26"]);
      // Ben's 26 waits for Ben's turn: Send now would put it in Anna's.
      queue.sendHeld();
      expect(sent).toEqual([total(41)]);
      press(fake);
      expect(sent).toEqual([total(41), command]);
      await answer("accept");
      expect(view()).toMatchObject({ canSendHeld: true, going: [] });
      queue.sendHeld();
      await answer("accept");
      expect(visits(state.game)).toEqual([
        [0, score],
        [1, 26],
      ]);
    },
  );

  it("keeps the presses from a won leg clear-only after its checkout is undone", async () => {
    const { queue, state, sent, typeKeys, answer, view } = desk(game({ scores: [40, 501] }));
    typeKeys("40\n60\n45\n");
    void queue.answerCheckout(2);
    await answer("accept");
    expect(labels(view().finished)).toEqual(["60", "45"]);
    const undone = queue.undo();
    await answer("accept");
    expect(await undone).toBe(true);
    expect(state.game.leg_winner).toBeNull();
    expect(labels(view().finished)).toEqual(["60", "45"]);
    expect(view().held).toEqual([]);
    // Anna's corrected visit goes at once; what the won leg left never does.
    typeKeys("20\n");
    await answer("accept");
    queue.sendHeld();
    expect(sent).toHaveLength(3);
    expect(visits(state.game)).toEqual([[0, 20]]);
    queue.clearFinished();
    expect(view().finished).toEqual([]);
  });

  it("names an unconfirmed dart whose place another device filled, once its retry is refused, only to be cleared", async () => {
    const { queue, state, sent, answer, retry, other, view } = desk();
    queue.number(20);
    await answer("cut-lost");
    state.owns = false;
    queue.drive();
    other(dart(0, 1));
    state.owns = true;
    queue.drive();
    // The game changed since it was sent: the retry is refused.
    await retry();
    expect(state.game.pending).toEqual([{ segment: 0, multiplier: 1 }]);
    // Its dart was filled by another: named as Anna's, never sent as her second.
    expect(view()).toMatchObject({ held: [], canSendHeld: false });
    expect(strays(view())).toEqual([[0, "recorded", ["S20"]]]);
    queue.sendHeld();
    expect(sent).toEqual([dart(20, 1)]);
  });

  it("keeps the typed total for the side that now throws first, and starts the multiplier afresh", async () => {
    const { queue, change, view, sent, answer } = desk();
    queue.chooseMultiplier(3);
    queue.press("4");
    queue.press("5");
    const first = view().field?.side;
    change(firstThrow);
    expect(view()).toMatchObject({ typed: "45", multiplier: 1, field: { side: first === 1 ? 0 : 1, forNow: true } });
    change(firstThrow);
    expect(view()).toMatchObject({ typed: "45", multiplier: 1, field: { side: first, forNow: true } });
    queue.record();
    expect(sent).toEqual([total(45)]);
    await answer("accept");
  });
});

describe("a press is recorded only at the place it was pressed for", () => {
  const nextLeg: Command = { type: "score", input: { type: "next_leg" } };
  const takeOver = (fake: ReturnType<typeof desk>, ...commands: Command[]) => {
    fake.state.owns = false;
    fake.queue.drive();
    for (const command of commands) fake.other(command);
  };
  const takeBack = (fake: ReturnType<typeof desk>) => {
    fake.state.owns = true;
    fake.queue.drive();
  };

  it("records a bust pressed while the thrower's total is held for her turn, not for her next", async () => {
    // Double out: Anna's 41 on 42 leaves 1, which the server refuses.
    const fake = desk(game({ scores: [42, 301] }));
    const { queue, state, typeKeys, answer, view } = fake;
    state.connected = false;
    queue.drive();
    typeKeys("41\n26\n");
    queue.bust();
    expect(runsOf(view().heldRuns)).toEqual([
      [0, ["41", "bust"]],
      [1, ["26"]],
    ]);
    state.connected = true;
    queue.sendHeld();
    await answer("accept");
    // The 41 comes back to be put right; the bust for the same turn may go.
    expect(view()).toMatchObject({ typed: "41", canSendHeld: true, sendWaitsFor: null });
    queue.sendHeld();
    await answer("accept");
    await answer("accept");
    expect(state.game.history.map((v) => [v.player, v.bust ? "BUST" : v.score])).toEqual([
      [0, "BUST"],
      [1, 26],
    ]);
    expect(view()).toMatchObject({ typed: "", held: [], stray: [] });
  });

  it("names a held dart whose slot the desk filled, as hers, and never sends it into another slot", () => {
    const fake = desk();
    const { queue, state, sent, view } = fake;
    state.connected = false;
    queue.drive();
    queue.number(20);
    state.connected = true;
    takeOver(fake, dart(25, 1), dart(25, 1));
    takeBack(fake);
    expect(view().slots.map((slot) => slot.label)).toEqual(["25", "25", "—"]);
    expect(view()).toMatchObject({ held: [], canSendHeld: false });
    expect(strays(view())).toEqual([[0, "recorded", ["S20"]]]);
    queue.sendHeld();
    expect(sent).toEqual([]);
  });

  it("names a dart tapped to replace one whose undo the desk's take-over refused, and never sends it", async () => {
    const fake = desk();
    const { queue, state, sent, answer, view } = fake;
    queue.number(5);
    await answer("accept");
    const undone = queue.undo();
    queue.number(20);
    takeOver(fake);
    await answer("accept");
    expect(await undone).toBe(false);
    takeBack(fake);
    expect(strays(view())).toEqual([[0, "recorded", ["S20"]]]);
    queue.sendHeld();
    expect(sent).toEqual([dart(5, 1), { type: "undo" }]);
    expect(state.game.pending).toEqual([{ segment: 5, multiplier: 1 }]);
  });

  it("never offers again a dart the server applied, when its retry gets the state as it is now", async () => {
    const fake = desk();
    const { queue, state, sent, answer, retry, view } = fake;
    queue.number(20);
    await answer("cut-applied");
    takeOver(fake, { type: "undo" }, dart(25, 1));
    takeBack(fake);
    await retry();
    expect(view()).toMatchObject({ held: [], stray: [], onWay: [], canSendHeld: false });
    queue.sendHeld();
    expect(sent).toEqual([dart(20, 1)]);
    expect(state.game.pending).toEqual([{ segment: 25, multiplier: 1 }]);
  });

  it.each([
    ["refused", false],
    ["accepted", true],
  ])(
    "places a press made during an undo with no foreseeable place from its answer: undo %s",
    async (_name, accepted) => {
      const fake = desk(game({ scores: [40, 501] }));
      const { queue, state, sent, typeKeys, answer, view } = fake;
      typeKeys("40\n");
      void queue.answerCheckout(2);
      await answer("accept");
      fake.other(nextLeg);
      const undone = queue.undo();
      queue.chooseMultiplier(3);
      for (const segment of [20, 19, 18, 17]) queue.number(segment);
      // Whose they are is told by the undo's answer: until then all four are named as waiting for it.
      expect(labels(view().unplaced)).toEqual(["T20", "T19", "T18", "T17"]);
      if (!accepted) takeOver(fake);
      await answer("accept");
      expect(await undone).toBe(accepted);
      takeBack(fake);
      // Accepted, the undo leads back into the won leg: they are left from it. Refused, they were for nothing.
      expect(labels(view().unplaced)).toEqual([]);
      expect(labels(accepted ? view().finished : view().undone)).toEqual(["T20", "T19", "T18", "T17"]);
      expect(view()).toMatchObject({ held: [], canSendHeld: false, multiplier: 1 });
      queue.sendHeld();
      expect(sent.filter((c) => c.type === "score" && c.input.type === "dart")).toEqual([]);
      expect(state.game.leg).toBe(accepted ? 1 : 2);
      queue.clearStray();
      queue.clearFinished();
      expect(view()).toMatchObject({ undone: [], finished: [] });
    },
  );

  it("keeps an unconfirmed dart whose retry the take-over refused named, and the dart behind it at its own place", async () => {
    const fake = desk();
    const { queue, state, sent, answer, retry, view } = fake;
    queue.number(20);
    queue.number(5);
    await answer("cut-lost");
    takeOver(fake);
    await retry();
    expect(runsOf(view().heldRuns)).toEqual([[0, ["S20", "S5"]]]);
    // The desk throws Anna's first dart: her S20 can only be cleared; her S5 is still her second.
    fake.other(dart(0, 1));
    takeBack(fake);
    expect(strays(view())).toEqual([[0, "recorded", ["S20"]]]);
    expect(runsOf(view().heldRuns)).toEqual([[0, ["S5"]]]);
    queue.sendHeld();
    await answer("accept");
    expect(sent.at(-1)).toEqual(dart(5, 1));
    expect(state.game.pending).toEqual([
      { segment: 0, multiplier: 1 },
      { segment: 5, multiplier: 1 },
    ]);
  });
});

describe("every press not yet recorded is named with its side", () => {
  it("names the taps for later visits while the first still saves, each visit with its side", () => {
    const { queue, view } = desk();
    for (const segment of [1, 2, 3, 4, 5, 6, 7]) queue.number(segment);
    expect(view().slots.map((slot) => `${slot.label} ${slot.state}`)).toEqual(["S1 saving", "S2 saving", "S3 saving"]);
    expect(view().onWay.map((run) => [run.side, run.state, labels(run.entries)])).toEqual([
      [1, "saving", ["S4", "S5", "S6"]],
      [0, "saving", ["S7"]],
    ]);
  });

  it("names a total on its way, and the field takes the next side's total with that side's leaves", async () => {
    const { typeKeys, answer, view } = desk(game({ scores: [301, 501] }));
    typeKeys("60\n");
    expect(view().field).toEqual({ side: 1, forNow: false, remaining: 501 });
    typeKeys("45");
    expect(view().onWay.map((run) => [run.side, run.state, labels(run.entries)])).toEqual([[0, "saving", ["60"]]]);
    expect(view().field).toEqual({ side: 1, forNow: false, remaining: 501 });
    await answer("accept");
    expect(view().onWay).toEqual([]);
    expect(view().field).toEqual({ side: 1, forNow: true, remaining: 501 });
  });

  it("names a tap for the visit an unconfirmed undo leads back to, with that visit's side", async () => {
    const { queue, answer, view } = desk();
    for (const segment of [20, 20, 20]) queue.number(segment);
    for (let i = 0; i < 3; i += 1) await answer("accept");
    void queue.undo();
    queue.number(1);
    await answer("cut-lost");
    expect(view().undoing).toBe(true);
    expect(view().onWay.map((run) => [run.side, labels(run.entries)])).toEqual([[0, ["S1"]]]);
  });

  it("says whose turn Send waits for when the first held total is not for the side at turn", async () => {
    const { queue, state, typeKeys, answer, view } = desk();
    state.connected = false;
    queue.drive();
    typeKeys("60\n45\n");
    expect(runsOf(view().heldRuns)).toEqual([
      [0, ["60"]],
      [1, ["45"]],
    ]);
    state.connected = true;
    queue.sendHeld();
    await answer("refuse");
    // Anna's 60 is back in the field; Ben's 45 waits for Ben's turn.
    expect(view()).toMatchObject({ typed: "60", canSendHeld: false, sendWaitsFor: 1 });
    expect(runsOf(view().heldRuns)).toEqual([[1, ["45"]]]);
  });
});

describe("a press belongs to its own game", () => {
  const takeOver = (fake: ReturnType<typeof desk>, ...commands: Command[]) => {
    fake.state.owns = false;
    fake.queue.drive();
    for (const command of commands) fake.other(command);
  };
  const takeBack = (fake: ReturnType<typeof desk>) => {
    fake.state.owns = true;
    fake.queue.drive();
  };
  const named = (runs: ReadonlyArray<{ name: string; entries: readonly QueuedEntry[] }>) =>
    runs.map((run) => [run.name, labels(run.entries)]);
  const nextLeg: Command = { type: "score", input: { type: "next_leg" } };
  const tomAndRick = () => game({}, { players: ["Tom", "Rick"] });
  const sueAndEve = () => game({}, { players: ["Sue", "Eve"] });

  it("names a press whose turn was recorded without it by its own game's side once the next game starts", () => {
    const fake = desk(tomAndRick());
    const { queue, state, view } = fake;
    state.connected = false;
    queue.drive();
    queue.number(20);
    state.connected = true;
    takeOver(fake, total(60));
    takeBack(fake);
    fake.newGame("g2", sueAndEve());
    expect(view().stray.map((g) => [g.name, g.over, labels(g.entries)])).toEqual([["Tom", "recorded", ["S20"]]]);
  });

  it("names a press left from a finished game, and an unconfirmed one, by its own game's sides", async () => {
    const fake = desk(tomAndRick());
    const { queue, answer, view } = fake;
    queue.chooseMultiplier(3);
    queue.number(20);
    await answer("cut-lost");
    queue.number(19);
    fake.newGame("g2", sueAndEve());
    expect(named(view().onWay)).toEqual([["Tom", ["T20"]]]);
    await fake.retry();
    expect(named(view().finishedRuns)).toEqual([["Tom", ["T20", "T19"]]]);
    expect(view().finishedGame).toBe(true);
  });

  it.each([
    ["refused", "refuse"],
    ["left unconfirmed and refused as stale on its retry", "cut-lost"],
  ] as const)("keeps a total %s in view, named with its side, when another device takes control", async (_n, how) => {
    // Anna on 61: the 60 would leave 1.
    const fake = desk(game({ scores: [61, 301] }));
    const { queue, state, sent, typeKeys, answer, retry, view } = fake;
    typeKeys(how === "refuse" ? "60\n" : "45\n");
    if (how === "refuse") {
      await answer("accept");
    } else {
      await answer("cut-lost");
      fake.change((g) => ({ ...g }));
      await retry();
    }
    const typed = how === "refuse" ? "60" : "45";
    expect(view().typed).toBe(typed);
    takeOver(fake);
    expect(view().typed).toBe("");
    expect(named(view().heldRuns)).toEqual([["Anna", [typed]]]);
    takeBack(fake);
    expect(view().canSendHeld).toBe(true);
    queue.clearHeld();
    expect(view()).toMatchObject({ typed: "", held: [] });
    expect(state.game.history).toEqual([]);
    expect(sent).toHaveLength(1);
  });

  it.each([
    ["refused", false],
    ["accepted", true],
  ])("names a total typed while an undo at a leg's start saves with the side at turn: undo %s", async (_n, ok) => {
    const fake = desk(game({ scores: [40, 501] }));
    const { queue, typeKeys, answer, view } = fake;
    typeKeys("40\n");
    void queue.answerCheckout(2);
    await answer("accept");
    fake.other(nextLeg);
    const undone = queue.undo();
    typeKeys("45\n");
    // Ben opens the second leg.
    expect(named(view().unplacedRuns)).toEqual([["Ben", ["45"]]]);
    if (!ok) takeOver(fake);
    await answer("accept");
    expect(await undone).toBe(ok);
    takeBack(fake);
    // Refused, it was for Ben's turn that stayed; accepted, for Anna's won leg, now left from it.
    if (ok) expect(named(view().finishedRuns)).toEqual([["Anna", ["45"]]]);
    else expect(named(view().undoneRuns)).toEqual([["Ben", ["45"]]]);
  });

  it("names a press applied, undone elsewhere and dropped unanswered as maybe recorded, and sends it only when the scorer does", async () => {
    const fake = desk();
    const { queue, state, sent, answer, view } = fake;
    queue.number(20);
    await answer("cut-applied");
    takeOver(fake, { type: "undo" });
    fake.resetPairing();
    takeBack(fake);
    expect(view().heldRuns).toEqual([{ side: 0, name: "Anna", doubt: true, entries: [expect.anything()] }]);
    expect(view().slots[0]).toMatchObject({ label: "S20", state: "unconfirmed" });
    expect(sent).toEqual([dart(20, 1)]);
    queue.sendHeld();
    await answer("accept");
    expect(sent).toEqual([dart(20, 1), dart(20, 1)]);
    expect(state.game.pending).toEqual([{ segment: 20, multiplier: 1 }]);
  });

  it("sends a dart tapped for the slot an undo gives back, once the undo's cut-off answer is known to have accepted it", async () => {
    const fake = desk();
    const { queue, state, sent, answer, retry, view } = fake;
    queue.number(20);
    await answer("accept");
    queue.number(19);
    await answer("accept");
    const undone = queue.undo();
    state.connected = false;
    queue.drive();
    queue.number(5);
    await answer("cut-applied");
    expect(await undone).toBe(false);
    state.connected = true;
    await retry();
    expect(view()).toMatchObject({ stray: [], canSendHeld: true });
    expect(named(view().heldRuns)).toEqual([["Anna", ["S5"]]]);
    queue.sendHeld();
    await answer("accept");
    expect(sent.at(-1)).toEqual(dart(5, 1));
    expect(state.game.pending).toEqual([
      { segment: 20, multiplier: 1 },
      { segment: 5, multiplier: 1 },
    ]);
  });
});
