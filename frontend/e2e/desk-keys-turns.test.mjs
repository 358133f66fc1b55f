// A desk scorer clicks a button that brings a new turn (Start next leg, Undo
// on a won leg's result, Take over scoring) or may end the leg (a checkout's
// zivar), and types the next total straight on. At 1200×740, with the first
// key 0 ms and 300 ms after the click, with fast answers and with requests
// reaching the server late: the digits of one total stay together and go,
// Enter and all, to the turn that then shows, or are all named as not
// entered; no total is recorded from part of what was typed.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { DESKTOP_VIEWPORT, legVisits, shot, slowSaves, takeControl, typeKeys, World } from "./harness.mjs";

let world;
before(async () => {
  world = await World.open();
});
after(async () => {
  await world?.close();
});

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

const plain = (score) => ({
  type: "score",
  input: { type: "visit", score, zivar_used: 3, checkout: false, bust: false },
});

/** The first key 0 ms or 300 ms after the click; answers fast, or each request reaching the server 600 ms late. */
const TIMINGS = [
  { after: 0, late: 0 },
  { after: 300, late: 0 },
  { after: 0, late: 600 },
  { after: 300, late: 600 },
];
const timing = ({ after, late }) => `${after} ms after the click, ${late === 0 ? "fast answers" : "requests late"}`;

/** Ann and Bob from 501 after `before` whole visits (Ann first), on a fresh desk; with `control` the desk takes it. */
async function deskAfter(before = [], { control = true, legsToWin = 1 } = {}) {
  await world.server.startMatch("Ann", "Bob", { legsToWin });
  for (const score of before) await world.server.action(plain(score));
  const desk = await world.desktop(DESKTOP_VIEWPORT);
  if (control) await takeControl(desk);
  const entry = desk.getByRole("region", { name: "Score entry" });
  return { desk, entry, field: entry.getByRole("textbox", { name: "Turn total" }) };
}

/** Ann on 40 checks out with 2 zivar, first to two legs; answers the desk with the leg won or, with `open`, the checkout question still open. */
async function annChecksOut({ open = false } = {}) {
  const setup = await deskAfter([180, 0, 180, 0, 101, 0], { legsToWin: 2 });
  await setup.field.fill("40");
  await setup.field.press("Enter");
  const question = setup.desk.getByRole("dialog", { name: "Checkout zivar" });
  if (!open) {
    await question.getByRole("button", { name: "2 zivar" }).click();
    await setup.entry.getByRole("button", { name: "Start next leg" }).waitFor();
  }
  return { ...setup, question };
}

/** Waits until the server's game satisfies `done`, and returns it. */
const serverReaches = async (done, what) => (await world.server.reaches(done, what)).game;

/**
 * After the keys, nothing more is recorded, the field is empty and no
 * word says digits were not entered or sent.
 */
async function nothingLeft(desk, entry, field, count) {
  await field.and(desk.locator("[value='']")).waitFor();
  await sleep(300);
  assert.equal((await world.server.api("/api/state")).game.history.length, count, "a further visit was recorded");
  const words = await entry.getByRole("status").allTextContents();
  assert.deepEqual(
    words.filter((word) => /Not entered|Not sent|next turn/.test(word)),
    [],
  );
}

const CLICKS = [
  {
    name: "Start next leg",
    setup: () => annChecksOut(),
    click: ({ entry }) => entry.getByRole("button", { name: "Start next leg" }).click(),
    // Bob throws first in the second leg.
    done: (g) => g.leg === 2 && g.history.length === 8,
    visits: ["Bob 26"],
  },
  {
    name: "Undo on the won leg’s result",
    setup: () => annChecksOut(),
    click: ({ entry }) => entry.getByRole("button", { name: "Undo" }).click(),
    // The checkout is undone: Ann, on 40 again, scores 26.
    done: (g) => g.leg === 1 && g.leg_winner === null && g.history.length === 7,
    visits: ["Ann 180", "Bob 0", "Ann 180", "Bob 0", "Ann 101", "Bob 0", "Ann 26"],
  },
  {
    name: "Take over scoring",
    setup: () => deskAfter([], { control: false }),
    click: ({ desk }) =>
      desk
        .getByRole("region", { name: "Scoring control" })
        .getByRole("button", { name: /^(Take over scoring|Score on this device)$/ })
        .click(),
    done: (g) => g.history.length === 1,
    visits: ["Ann 26"],
  },
  {
    name: "a dart that busts the visit before its third dart",
    // Ann on 30 has a double 10 begun elsewhere, 10 left: the desk's single 20 busts her visit.
    setup: async () => {
      await world.server.startMatch("Ann", "Bob");
      for (const score of [180, 0, 180, 0, 111, 0]) await world.server.action(plain(score));
      await world.server.action({ type: "score", input: { type: "dart", dart: { segment: 10, multiplier: 2 } } });
      const desk = await world.desktop(DESKTOP_VIEWPORT);
      await takeControl(desk);
      const entry = desk.getByRole("region", { name: "Score entry" });
      return { desk, entry, field: entry.getByRole("textbox", { name: "Turn total" }) };
    },
    click: ({ entry }) => entry.getByRole("button", { name: "Single 20", exact: true }).click(),
    done: (g) => g.history.length === 8,
    visits: ["Ann 180", "Bob 0", "Ann 180", "Bob 0", "Ann 111", "Bob 0", "Ann BUST", "Bob 26"],
  },
];

for (const click of CLICKS) {
  for (const when of TIMINGS) {
    test(`${click.name} clicked, then 26⏎ typed ${timing(when)}: the whole 26 is recorded at the turn that shows`, async () => {
      const setup = await click.setup();
      const { desk, entry, field } = setup;
      if (when.late > 0) await slowSaves(desk, when.late);
      await click.click(setup);
      if (when.after > 0) await sleep(when.after);
      await typeKeys(desk, "26⏎");
      const game = await serverReaches(click.done, click.visits.join(", "));
      assert.deepEqual(legVisits(game), click.visits);
      await nothingLeft(desk, entry, field, game.history.length);
      await desk.close();
    });
  }
}

// A total typed across a won leg: all its digits named, none sent.
const ACROSS = [
  {
    name: "2 zivar answered to Ann’s checkout",
    setup: () => annChecksOut({ open: true }),
    click: ({ question }) => question.getByRole("button", { name: "2 zivar" }).click(),
    word: "Not entered: 26. Press “Start next leg” first.",
    done: (g) => g.leg_winner === 0 && g.history.length === 7,
  },
  {
    name: "Treble 20 clicked dart by dart",
    setup: async () => {
      const setup = await deskAfter();
      await setup.entry.getByRole("button", { name: "Dart by dart" }).click();
      await setup.entry.getByRole("group", { name: "Dart multiplier" }).getByRole("button", { name: "Treble" }).click();
      return setup;
    },
    click: ({ entry }) => entry.getByRole("button", { name: "Treble 20", exact: true }).click(),
    word: "Not entered: 26. Finish this turn dart by dart, or undo its zivar, to type a total.",
    done: (g) => g.pending.length === 1 && g.history.length === 0,
  },
  {
    // Typed while the visit's third dart saves, 26 would be for Bob's next
    // visit, were the leg not won by that dart.
    name: "Double 10 clicked as the third dart of Ann’s winning visit",
    setup: async () => {
      await world.server.startMatch("Ann", "Bob", { legsToWin: 2 });
      for (const score of [180, 0, 180, 0, 101, 0]) await world.server.action(plain(score));
      for (const segment of [10, 10]) {
        await world.server.action({ type: "score", input: { type: "dart", dart: { segment, multiplier: 1 } } });
      }
      const desk = await world.desktop(DESKTOP_VIEWPORT);
      await takeControl(desk);
      const entry = desk.getByRole("region", { name: "Score entry" });
      await entry.getByRole("group", { name: "Dart multiplier" }).getByRole("button", { name: "Double" }).click();
      return { desk, entry, field: entry.getByRole("textbox", { name: "Turn total" }) };
    },
    click: ({ entry }) => entry.getByRole("button", { name: "Double 10", exact: true }).click(),
    word: "Not entered: 26. Press “Start next leg” first.",
    done: (g) => g.leg_winner === 0 && g.history.length === 7,
  },
];

for (const click of ACROSS) {
  for (const when of TIMINGS) {
    test(`${click.name}, then 26⏎ typed ${timing(when)}: all of 26 is named as not entered`, async () => {
      const setup = await click.setup();
      const { desk, entry } = setup;
      if (when.late > 0) await slowSaves(desk, when.late);
      await click.click(setup);
      if (when.after > 0) await sleep(when.after);
      await typeKeys(desk, "26⏎");
      await world.server.reaches(click.done, click.name);
      const word = entry.getByRole("status").filter({ hasText: click.word });
      await word.waitFor();
      await sleep(300);
      const words = await entry.getByRole("status").allTextContents();
      assert.deepEqual(
        words.filter((text) => /Not entered|Not sent/.test(text)),
        [click.word],
      );
      assert.ok(click.done((await world.server.api("/api/state")).game), "something more was recorded");
      if (when.after === 0 && when.late > 0) await shot(desk, `desk-keys-across-${click.name.split(" ")[0]}`);
      await desk.close();
    });
  }
}
