// A desk scorer types every total and takes the mouse for the odd button: a
// quick total, a keypad key, Record bust, a dart, Start next leg, a tab. At
// 1200×740, whatever was clicked last, the digits typed next go to the turn
// total field and Enter records its total; Enter presses a button only when
// the scorer moved to it from the keyboard; digits that no total can take
// are named, not lost unseen. Saves answer late, held at a gate, as on a
// busy machine.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  DESKTOP_VIEWPORT,
  focusedControl,
  legVisits,
  phoneBeginsAnnsVisit,
  shot,
  slowSaves,
  takeControl,
  typeKeys,
  World,
} from "./harness.mjs";

let world;
before(async () => {
  world = await World.open();
});
after(async () => {
  await world?.close();
});

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

const state = () => world.server.api("/api/state");

/** Waits until the server's game satisfies `done`, and returns it. */
const serverReaches = async (done, what) => (await world.server.reaches(done, what)).game;

const visits = legVisits;

const plain = (score) => ({
  type: "score",
  input: { type: "visit", score, zivar_used: 3, checkout: false, bust: false },
});

/** Ann and Bob from 501 after `before` whole visits (Ann first), scored from a fresh desk. */
async function deskAfter(before = [], options = {}) {
  await world.server.startMatch("Ann", "Bob", options);
  for (const score of before) await world.server.action(plain(score));
  const desk = await world.desktop(DESKTOP_VIEWPORT);
  await takeControl(desk);
  const entry = desk.getByRole("region", { name: "Score entry" });
  return { desk, entry, field: entry.getByRole("textbox", { name: "Turn total" }) };
}

// Record bust clicked, the next total typed while the bust saves: Ann is
// busted, Bob's total is his, whatever came before the click.
for (const { name, before, first } of [
  { name: "Ann on 321", before: [180, 100], first: "" },
  { name: "a refused 41 on 42", before: [180, 100, 180, 100, 99, 100], first: "41⏎" },
]) {
  test(`after ${name}, Record bust clicked and 26 typed bust Ann alone and record Bob’s 26`, async () => {
    const { desk, entry, field } = await deskAfter(before);
    const count = before.length;
    if (first !== "") {
      await field.focus();
      await typeKeys(desk, first);
      await entry.getByRole("alert").waitFor();
      await field.and(desk.locator("[value='41']")).waitFor();
    }
    const saves = await slowSaves(desk, 300);
    saves.hold();
    await entry.getByRole("button", { name: "Record bust" }).click();
    await typeKeys(desk, "26⏎");
    saves.release();
    const game = await serverReaches((g) => g.history.length === count + 2, "Ann’s bust and Bob’s total");
    assert.deepEqual(visits(game).slice(count), ["Ann BUST", "Bob 26"]);
    await sleep(300);
    assert.equal((await state()).game.history.length, count + 2, "a further visit was recorded");
    assert.equal(await focusedControl(desk), "Turn total");
    await shot(desk, `desk-keys-bust-${count}`);
    await desk.close();
  });
}

// A control clicked, then Enter: the field's total is recorded, the control not pressed again.
for (const { name, clicks, expected } of [
  { name: "the quick total 60", clicks: ["60"], expected: ["Ann 60"] },
  { name: "the keypad's 4 and 5", clicks: ["4", "5"], expected: ["Ann 45"] },
]) {
  test(`Enter after ${name} is clicked records the field’s total`, async () => {
    const { desk, entry, field } = await deskAfter();
    const keypad = entry.locator(".keypad, .quick-totals");
    for (const label of clicks) await keypad.getByRole("button", { name: label, exact: true }).click();
    await desk.keyboard.press("Enter");
    const game = await serverReaches((g) => g.history.length === 1, expected.join(", "));
    assert.deepEqual(visits(game), expected);
    await field.and(desk.locator("[value='']")).waitFor();
    // The next total is typed straight on.
    await typeKeys(desk, "41⏎");
    assert.deepEqual(visits(await serverReaches((g) => g.history.length === 2, "Bob’s 41")), [...expected, "Bob 41"]);
    await desk.close();
  });
}

test("digits typed after a won leg are named and do not start the next leg; Enter then starts it and the total goes in", async () => {
  // Ann has 40 left, Bob 501; two legs to win.
  const { desk, entry, field } = await deskAfter([180, 0, 180, 0, 101, 0], { legsToWin: 2 });
  await field.focus();
  await typeKeys(desk, "40⏎");
  await desk.getByRole("dialog", { name: "Checkout zivar" }).getByRole("button", { name: "2 zivar" }).click();
  const next = entry.getByRole("button", { name: "Start next leg" });
  await next.waitFor();
  await desk.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await focusedControl(desk), "Start next leg");
  await typeKeys(desk, "60⏎");
  const word = entry.getByRole("status").filter({ hasText: "Not entered: 60. Press “Start next leg” first." });
  await word.waitFor();
  await sleep(300);
  assert.equal((await state()).game.leg, 1, "the next leg was started");
  await shot(desk, "desk-keys-leg-over");
  // Enter alone is the way on the page put the focus on.
  await desk.keyboard.press("Enter");
  await field.waitFor();
  await word.waitFor({ state: "detached" });
  await desk.waitForFunction(() => document.activeElement?.matches("input:enabled"));
  await typeKeys(desk, "60⏎");
  const game = await serverReaches((g) => g.leg === 2 && g.history.length === 8, "the next leg’s 60");
  assert.deepEqual(visits(game), ["Bob 60"]);
  await desk.close();
});

test("Start next leg clicked, the next total typed goes into the new leg", async () => {
  const { desk, entry, field } = await deskAfter([180, 0, 180, 0, 101, 0], { legsToWin: 2 });
  await field.fill("40");
  await field.press("Enter");
  await desk.getByRole("dialog", { name: "Checkout zivar" }).getByRole("button", { name: "2 zivar" }).click();
  const saves = await slowSaves(desk, 300);
  saves.hold();
  await entry.getByRole("button", { name: "Start next leg" }).click();
  saves.release();
  await field.waitFor();
  await typeKeys(desk, "60⏎");
  const game = await serverReaches((g) => g.leg === 2 && g.history.length === 8, "the next leg’s 60");
  assert.deepEqual(visits(game), ["Bob 60"]);
  await desk.close();
});

test("a desk that took over a visit begun on a phone names the total typed over its darts, and types the next visit’s while its last dart saves", async () => {
  const phone = await phoneBeginsAnnsVisit(world);

  const desk = await world.desktop(DESKTOP_VIEWPORT);
  await takeControl(desk);
  const entry = desk.getByRole("region", { name: "Score entry" });
  const five = entry.getByRole("button", { name: "Single 5", exact: true });
  await five.waitFor();
  // Typed over the phone's darts: named, not lost unseen.
  await typeKeys(desk, "45⏎");
  await entry
    .getByRole("status")
    .filter({ hasText: "Not entered: 45. Finish this turn dart by dart, or undo its zivar, to type a total." })
    .waitFor();
  await shot(desk, "desk-keys-over-darts");
  assert.deepEqual((await state()).game.history, []);

  // Ann's third dart clicked, and Bob's total typed at once while it saves.
  const saves = await slowSaves(desk, 300);
  saves.hold();
  await five.click();
  await typeKeys(desk, "45");
  await entry.getByRole("status").filter({ hasText: "Typed for Bob’s turn: 45." }).waitFor();
  await desk.keyboard.press("Enter");
  await entry.getByRole("status").filter({ hasText: "Saving for Bob’s turn: 45." }).waitFor();
  await shot(desk, "desk-keys-typed-ahead");
  saves.release();
  const game = await serverReaches((g) => g.history.length === 2, "Ann’s visit and Bob’s 45");
  assert.deepEqual(visits(game), ["Ann 84", "Bob 45"]);
  assert.deepEqual(game.pending, []);
  await sleep(300);
  assert.deepEqual((await state()).game.pending, [], "a dart nobody aimed at was recorded");
  await desk.close();
  await phone.close();
});

test("after Home and back to the Match tab, a total typed goes in behind the ones still saving", async () => {
  const { desk, entry, field } = await deskAfter();
  await field.focus();
  const saves = await slowSaves(desk, 300);
  saves.hold();
  await typeKeys(desk, "60⏎45⏎");
  const tabs = desk.getByRole("navigation", { name: "Workspace" });
  await tabs.getByRole("button", { name: "Home" }).click();
  await desk.getByRole("heading", { name: "Home" }).waitFor();
  await tabs.getByRole("button", { name: "Match" }).click();
  await entry.waitFor();
  assert.equal(await focusedControl(desk), "Match");
  await typeKeys(desk, "41⏎");
  saves.release();
  const game = await serverReaches((g) => g.history.length === 3, "60, 45 and 41");
  assert.deepEqual(visits(game), ["Ann 60", "Bob 45", "Ann 41"]);
  assert.equal(await focusedControl(desk), "Turn total");
  await desk.close();
});

test("Enter presses a control the scorer moved to with Tab", async () => {
  const { desk, entry, field } = await deskAfter();
  await field.focus();
  await typeKeys(desk, "45");
  // From the field, Tab goes on to the quick totals: the first is 26.
  await desk.keyboard.press("Tab");
  assert.equal(await focusedControl(desk), "26");
  await desk.keyboard.press("Enter");
  await field.and(desk.locator("[value='26']")).waitFor();
  assert.equal(await focusedControl(desk), "26");
  await desk.keyboard.press("Shift+Tab");
  await desk.keyboard.press("Enter");
  await entry.getByRole("heading", { name: "Bob’s turn" }).waitFor();
  assert.deepEqual(visits(await serverReaches((g) => g.history.length === 1, "Ann’s 26")), ["Ann 26"]);
  await desk.close();
});
