import { describe, expect, it } from "vitest";
import { game } from "../../../testing/records";
import { scorer } from "../../../testing/scorer";
import type { TurnSlot } from "./turnSlots";

/** A row of slots as "label state" words, the next one marked with ">". */
const dart = (segment: number) => ({ segment, multiplier: 1 });

const row = (slots: readonly TurnSlot[]) =>
  slots.map((slot) => `${slot.next ? ">" : ""}${slot.label}${slot.state === null ? "" : ` ${slot.state}`}`);

describe("the dart slots of the visit being played", () => {
  it("show the server's pending zivar and mark the next slot", () => {
    const { view } = scorer(
      game({
        pending: [
          { segment: 20, multiplier: 3 },
          { segment: 25, multiplier: 2 },
        ],
      }),
    );
    expect(view().slots.map((slot) => slot.title)).toEqual(["DART 1", "DART 2", "DART 3"]);
    expect(row(view().slots)).toEqual(["T20 recorded", "BULL recorded", ">—"]);
  });

  type Step = "accept" | "refuse" | "cut-lost";
  it.each<[string, Array<number | "T" | Step>, string[]]>([
    ["no tap yet", [], [">—", "—", "—"]],
    // Taken at once, each with the multiplier its key showed, while the first saves.
    ["two taps while the first saves", ["T", 20, 19], ["T20 saving", "T19 saving", ">—"]],
    ["the first recorded, the second saving", ["T", 20, 19, "accept"], ["T20 recorded", "T19 saving", ">—"]],
    // A refused dart stays in its slot, named, and what is tapped next waits behind it.
    ["a refused dart", [20, "refuse"], ["S20 held", ">—", "—"]],
    ["a refused dart and one tapped after it", [20, "refuse", 5], ["S20 held", "S5 held", ">—"]],
    // Unconfirmed, it waits for its retry; the one tapped meanwhile is held.
    ["a cut answer with a tap behind it", [20, 19, "cut-lost"], ["S20 unconfirmed", "S19 held", ">—"]],
    // The fourth tap is the next visit's: this visit's slots are full and none is next.
    ["four taps", [20, 20, 20, 5], ["S20 saving", "S20 saving", "S20 saving"]],
    ["four taps, the visit recorded", [20, 20, 20, 5, "accept", "accept", "accept"], ["S5 saving", ">—", "—"]],
  ])("%s", async (_name, steps, expected) => {
    const { queue, answer, view } = scorer();
    for (const step of steps) {
      if (step === "T") queue.chooseMultiplier(3);
      else if (typeof step === "number") queue.number(step);
      else await answer(step);
    }
    expect(row(view().slots)).toEqual(expected);
  });

  it("tell apart the darts tapped for the next visit while the visit's last dart saves, with their side", async () => {
    const { queue, answer, view } = scorer();
    for (const segment of [20, 20, 20, 5, 1]) queue.number(segment);
    const ahead = [
      {
        side: 1,
        name: "Ben",
        doubt: false,
        state: "saving",
        entries: [dart(5), dart(1)].map((d) => ({ kind: "dart", dart: d })),
      },
    ];
    expect(row(view().slots)).toEqual(["S20 saving", "S20 saving", "S20 saving"]);
    expect(view().onWay).toEqual(ahead);
    await answer("accept");
    await answer("accept");
    expect(view().onWay).toEqual(ahead);
    await answer("accept");
    expect(row(view().slots)).toEqual(["S5 saving", "S1 saving", ">—"]);
    expect(view().onWay).toEqual([]);
  });

  it("leave nothing ahead when a later tap waits behind a refusal: it is named as not sent", async () => {
    const { queue, answer, view } = scorer();
    for (const segment of [20, 20, 20, 5]) queue.number(segment);
    await answer("refuse");
    expect(view().onWay).toEqual([]);
    expect(view().held.length).toBeGreaterThan(0);
  });

  it("place a tap made while an undo is unanswered in the slot the undo frees", async () => {
    const { queue, answer, view } = scorer();
    queue.number(20);
    await answer("accept");
    const undone = queue.undo();
    queue.number(19);
    expect(row(view().slots)).toEqual(["S19 saving", ">—", "—"]);
    await answer("accept");
    await undone;
    expect(row(view().slots)).toEqual(["S19 saving", ">—", "—"]);
  });

  it("name a tap made while the undo of a visit's last dart saves with that visit's side, and slot it once the undo is in", async () => {
    const { queue, answer, view } = scorer();
    queue.chooseMultiplier(3);
    for (const segment of [20, 19, 18]) queue.number(segment);
    for (let i = 0; i < 3; i += 1) await answer("accept");
    expect(row(view().slots)).toEqual([">—", "—", "—"]);
    const undone = queue.undo();
    queue.number(5);
    // Ben's visit is still the one played: Anna's third dart is named apart, as hers.
    expect(row(view().slots)).toEqual([">—", "—", "—"]);
    expect(view().onWay).toEqual([
      {
        side: 0,
        name: "Anna",
        doubt: false,
        state: "saving",
        entries: [{ kind: "dart", dart: { segment: 5, multiplier: 3 } }],
      },
    ]);
    await answer("accept");
    await undone;
    expect(row(view().slots)).toEqual(["T20 recorded", "T19 recorded", "T5 saving"]);
    expect(view().onWay).toEqual([]);
  });
});

describe("whether the darts on their way win the leg", () => {
  const d = (segment: number, multiplier = 1) => ({ segment, multiplier });
  type Step = { segment: number; multiplier: number } | "accept" | "refuse" | "cut-lost";
  // Anna began the visit on 40; the server keeps her score with the pending zivar taken off.
  it.each<[string, Step[], boolean, Partial<{ straight: boolean; pending: ReturnType<typeof d>[] }>?]>([
    ["a double to nothing", [d(20, 2)], true],
    ["the second dart finishing", [d(20), d(10, 2)], true],
    ["the third dart finishing", [d(10), d(20), d(5, 2)], true],
    ["a single to nothing under double out: a bust", [d(20), d(20)], false],
    ["leaving 1: a bust, and the dart after it cannot win", [d(19), d(20), d(1, 2)], false],
    ["over what is left", [d(20, 3)], false],
    ["no finish in the visit", [d(5), d(5), d(5)], false],
    ["a single to nothing under straight out", [d(20), d(20)], true, { straight: true }],
    ["the visit's last dart after two recorded elsewhere", [d(10, 2)], true, { pending: [d(10), d(10)] }],
    ["a refused finish, held", [d(20, 2), "refuse"], false],
    ["a finish whose answer was cut: it may still be recorded", [d(20, 2), "cut-lost"], true],
    ["a finish waiting behind a held dart", [d(20), "refuse", d(10, 2)], false],
  ])("%s", async (_name, steps, expected, options = {}) => {
    const pending = options.pending ?? [];
    const taken = pending.reduce((sum, p) => sum + p.segment * p.multiplier, 0);
    const { queue, answer, view } = scorer(
      game({ scores: [40 - taken, 501], pending }, { finish_rule: options.straight ? "straight" : "double" }),
    );
    for (const step of steps) {
      if (typeof step === "string") await answer(step);
      else {
        queue.chooseMultiplier(step.multiplier as 1 | 2 | 3);
        queue.number(step.segment);
      }
    }
    expect(view().legMayEnd).toBe(expected);
  });
});
