// Keys typed and tapped while a visit saves: on venue Wi-Fi, or on a desk
// whose managed OBS is starting, a save takes hundreds of milliseconds, and
// the scorer goes on typing the next visits. Every key counts, each visit is
// recorded for the player whose turn it is when it goes, and a save that
// fails stops what was entered after it, in view.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { PHONE_VIEWPORT, screenshot, takeControl, World } from "./harness.mjs";

let world;
before(async () => {
  world = await World.open();
});
after(async () => {
  await world?.close();
});

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/**
 * Slows this page's action requests to `delay` ms each; the request numbered
 * `failing` (from 1) is answered 409 ("refuse") or cut ("abort") instead,
 * not before `failAfter` has settled. Returns the count of requests made so far.
 */
async function slowSaves(page, delay, { failing = 0, how = "refuse", failAfter = Promise.resolve() } = {}) {
  const made = { count: 0 };
  await page.route("**/api/action", async (route) => {
    made.count += 1;
    const number = made.count;
    await sleep(delay);
    if (number !== failing) return route.continue();
    await failAfter;
    if (how === "abort") return route.abort("connectionreset");
    return route.fulfill({
      status: 409,
      contentType: "application/json",
      body: JSON.stringify({ error: "The match changed on another device. Check the score and try again." }),
    });
  });
  return made;
}

/** The server's state once it holds `count` visits, or as it is when the wait runs out. */
async function visitsReach(count) {
  const deadline = Date.now() + 8_000;
  for (;;) {
    const state = await world.server.api("/api/state");
    if (state.game.history.length >= count || Date.now() > deadline) return state;
    await sleep(100);
  }
}

const visits = (state) => state.game.history.map((v) => [state.game.config.players[v.player], v.score]);

/** A new match of Ann and Bob (Ann first), scored from a fresh desk page at 1200×740. */
async function deskMatch(options = {}) {
  await world.server.startMatch("Ann", "Bob", options);
  const desk = await world.desktop();
  await takeControl(desk);
  const entry = desk.getByRole("region", { name: "Score entry" });
  await entry.getByRole("textbox", { name: "Turn total" }).focus();
  return { desk, entry };
}

/** A new match of Ann and Bob scored from a phone at 390×844. */
async function phoneMatch() {
  await world.server.startMatch("Ann", "Bob");
  await world.server.action({ type: "release" });
  const phone = await world.phone(PHONE_VIEWPORT);
  await takeControl(phone);
  return { phone, entry: phone.getByRole("region", { name: "Score entry" }) };
}

/**
 * Taps the controls at the places they have now, `gap` ms apart, as a finger
 * does: a control that is disabled when its tap lands takes nothing.
 */
async function tapInTurn(page, controls, gap = 120) {
  const points = [];
  for (const control of controls) {
    const box = await control.boundingBox();
    points.push({ x: box.x + box.width / 2, y: box.y + box.height / 2 });
  }
  for (const point of points) {
    await page.mouse.click(point.x, point.y);
    await sleep(gap);
  }
}

for (const delay of [300, 700]) {
  test(`the desk's "20⏎45⏎60⏎" typed at 90 ms a key with saves of ${delay} ms records three visits for the right players`, async () => {
    const { desk } = await deskMatch();
    const made = await slowSaves(desk, delay);
    await desk.keyboard.type("20\n45\n60\n", { delay: 90 });
    const state = await visitsReach(3);
    assert.deepEqual(visits(state), [
      ["Ann", 20],
      ["Bob", 45],
      ["Ann", 60],
    ]);
    assert.deepEqual(state.game.scores, [421, 456]);
    assert.equal(made.count, 3);
    await desk.close();
  });
}

test("a phone's taps 2, 0, Record turn, 4, 5, Record turn at 120 ms with saves of 500 ms record both visits", async () => {
  const { phone, entry } = await phoneMatch();
  await slowSaves(phone, 500);
  const key = (name) => entry.getByRole("button", { name, exact: true });
  await tapInTurn(phone, [key("2"), key("0"), key("Record turn"), key("4"), key("5"), key("Record turn")]);
  const state = await visitsReach(2);
  assert.deepEqual(visits(state), [
    ["Ann", 20],
    ["Bob", 45],
  ]);
  await phone.close();
});

test("zivar tapped while the ones before save go in order, the fourth to the next player", async () => {
  const { phone, entry } = await phoneMatch();
  await entry.getByRole("button", { name: "Dart by dart" }).click();
  await slowSaves(phone, 500);
  const multiplier = (name) => entry.getByRole("group", { name: "Dart multiplier" }).getByRole("button", { name });
  const number = (n) => entry.getByRole("button", { name: `Single ${n}`, exact: true });
  // Treble 20 three times, then a double 5 for Bob.
  await tapInTurn(phone, [multiplier("Treble"), number(20), number(20), number(20), multiplier("Double"), number(5)]);
  const state = await visitsReach(1);
  for (const deadline = Date.now() + 5_000; Date.now() < deadline; await sleep(100)) {
    if ((await world.server.api("/api/state")).game.pending.length > 0) break;
  }
  const after = await world.server.api("/api/state");
  assert.deepEqual(visits(state), [["Ann", 180]]);
  assert.deepEqual(after.game.history[0].zivar, [
    { segment: 20, multiplier: 3 },
    { segment: 20, multiplier: 3 },
    { segment: 20, multiplier: 3 },
  ]);
  assert.deepEqual(after.game.pending, [{ segment: 5, multiplier: 2 }]);
  await phone.close();
});

test("a checkout typed ahead opens its question when its turn comes, and a total that only looked like one is a plain visit", async () => {
  // Ann has 60 left and Bob 101: the 60 typed while Ann's 20 saves is Bob's.
  await world.server.startMatch("Ann", "Bob", { startingScore: 301 });
  for (const score of [180, 100, 61, 100]) {
    await world.server.action({
      type: "score",
      input: { type: "visit", score, zivar_used: 3, checkout: false, bust: false },
    });
  }
  const desk = await world.desktop();
  await takeControl(desk);
  await desk.getByRole("textbox", { name: "Turn total" }).focus();
  await slowSaves(desk, 300);
  await desk.keyboard.type("20\n60\n40\n", { delay: 90 });
  const dialog = desk.getByRole("dialog", { name: "Checkout zivar" });
  await dialog.waitFor();
  const asked = await world.server.api("/api/state");
  assert.deepEqual(visits(asked).slice(4), [
    ["Ann", 20],
    ["Bob", 60],
  ]);
  assert.deepEqual(asked.game.scores, [40, 41]);
  await dialog.getByRole("button", { name: "2 zivar" }).click();
  await desk.getByText("Ann wins the match.").waitFor();
  const won = await world.server.api("/api/state");
  assert.deepEqual(
    won.game.history.slice(4).map((v) => [v.player, v.score, v.zivar_used, v.checkout]),
    [
      [0, 20, 3, false],
      [1, 60, 3, false],
      [0, 40, 2, true],
    ],
  );
  await desk.close();
});

// The second save fails: refused, the visit comes back to its field and the
// one after it waits, named; cut, the session keeps the request for its
// retry and the next total waits in the field.
const FAILURES = [
  { how: "refuse", field: "45", notSent: "Not sent: 60." },
  { how: "abort", field: "60", notSent: null },
];
for (const { how, field, notSent } of FAILURES) {
  test(`a second save that fails (${how}) sends nothing after it, and what was typed stays in view`, async () => {
    const { desk, entry } = await deskMatch();
    // The failure comes once the keys are typed, whatever the machine's load.
    let typed;
    const failAfter = new Promise((done) => (typed = done));
    const made = await slowSaves(desk, 300, { failing: 2, how, failAfter });
    await desk.keyboard.type("20\n45\n60\n", { delay: 90 });
    typed();
    const total = entry.getByRole("textbox", { name: "Turn total" });
    await total.and(desk.locator(`[value='${field}']`)).waitFor();
    // Long enough for anything queued to have gone.
    await sleep(1_500);
    assert.equal(made.count, 2);
    assert.deepEqual(visits(await world.server.api("/api/state")), [["Ann", 20]]);
    assert.equal(await total.inputValue(), field);
    const notice = entry.getByRole("status").filter({ hasText: "Not sent" });
    if (notSent === null) {
      assert.equal(await notice.count(), 0);
    } else {
      assert.equal((await notice.innerText()).split("\n")[0].trim(), notSent);
    }
    await screenshot(desk, `typed-ahead-${how}`);

    await desk.unroute("**/api/action");
    if (how === "abort") {
      await entry.getByRole("button", { name: "Retry same action" }).click();
      await entry.getByRole("button", { name: "Retry same action" }).waitFor({ state: "detached" });
      await entry.getByRole("button", { name: "Record turn" }).click();
    } else {
      await entry.getByRole("button", { name: "Record turn" }).click();
      await visitsReach(2);
      await notice.getByRole("button", { name: "Send", exact: true }).click();
      await notice.waitFor({ state: "detached" });
    }
    assert.deepEqual(visits(await visitsReach(3)), [
      ["Ann", 20],
      ["Bob", 45],
      ["Ann", 60],
    ]);
    await desk.close();
  });
}

test("zivar after a refused one are not sent, are named, and can be cleared", async () => {
  const { phone, entry } = await phoneMatch();
  await entry.getByRole("button", { name: "Dart by dart" }).click();
  const made = await slowSaves(phone, 300, { failing: 2 });
  const multiplier = (name) => entry.getByRole("group", { name: "Dart multiplier" }).getByRole("button", { name });
  const number = (n) => entry.getByRole("button", { name: `Single ${n}`, exact: true });
  await tapInTurn(phone, [multiplier("Treble"), number(20), number(20), multiplier("Single"), number(5)]);
  const notice = entry.getByRole("status").filter({ hasText: "Not sent" });
  await notice.waitFor();
  await sleep(1_000);
  assert.equal((await notice.innerText()).split("\n")[0].trim(), "Not sent: T20, S5.");
  assert.equal(made.count, 2);
  assert.deepEqual((await world.server.api("/api/state")).game.pending, [{ segment: 20, multiplier: 3 }]);
  await screenshot(phone, "zivar-not-sent");
  await notice.getByRole("button", { name: "Clear", exact: true }).click();
  await notice.waitFor({ state: "detached" });
  assert.equal(made.count, 2);
  await phone.close();
});
