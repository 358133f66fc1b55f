// Keys typed and tapped while a visit saves: on venue Wi-Fi, or on a desk
// whose managed OBS is starting, a save takes hundreds of milliseconds, and
// the scorer goes on typing the next visits. Every key counts, each visit is
// recorded for the player whose turn it is when it goes, and a save that
// fails stops what was entered after it, in view.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { pageWiderThanScreen } from "./fits.mjs";
import {
  entryKeys,
  PHONE_VIEWPORT,
  retryAnswered,
  screenshot,
  settle,
  shot,
  slowSaves,
  takeControl,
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
  { how: "refuse", field: "45", notSent: "Not sent: Ann’s 60. Send waits for Ann’s turn." },
  // Unconfirmed: the 45 waits for its retry, and the 60 typed after it is named, for the scorer to send.
  { how: "abort", field: "", notSent: "Not sent: Ann’s 60. Send waits for Ann’s turn." },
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
    const notice = entry.getByRole("status").filter({ hasText: "Not sent" });
    await total.and(desk.locator(`[value='${field}']`)).waitFor();
    if (notSent !== null) await notice.waitFor();
    // Long enough for anything queued to have gone.
    await sleep(1_500);
    assert.equal(made.count, 2);
    assert.deepEqual(visits(await world.server.api("/api/state")), [["Ann", 20]]);
    assert.equal(await total.inputValue(), field);
    assert.equal((await notice.innerText()).split("\n")[0].trim(), notSent);
    await screenshot(desk, `typed-ahead-${how}`);

    await desk.unroute("**/api/action");
    if (how === "abort") {
      await retryAnswered(desk, entry.getByRole("button", { name: "Retry same action" }));
      await entry.getByRole("button", { name: "Retry same action" }).waitFor({ state: "detached" });
      await visitsReach(2);
      // Held, not sent with the retry: the scorer sends it.
      await sleep(500);
      assert.equal((await world.server.api("/api/state")).game.history.length, 2);
      await notice.getByRole("button", { name: "Send", exact: true }).click();
      await notice.waitFor({ state: "detached" });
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
  // All tapped before the refusal comes, however slow the machine.
  made.hold();
  await tapInTurn(phone, [multiplier("Treble"), number(20), number(20), multiplier("Single"), number(5)]);
  made.release();
  const notice = entry.getByRole("status").filter({ hasText: "Not sent" });
  await notice.waitFor();
  await sleep(1_000);
  assert.equal((await notice.innerText()).split("\n")[0].trim(), "Not sent: Ann’s T20, S5.");
  assert.equal(made.count, 2);
  assert.deepEqual((await world.server.api("/api/state")).game.pending, [{ segment: 20, multiplier: 3 }]);
  await screenshot(phone, "zivar-not-sent");
  await notice.getByRole("button", { name: "Clear", exact: true }).click();
  await notice.waitFor({ state: "detached" });
  assert.equal(made.count, 2);
  await phone.close();
});

/** Brings Ann (to throw) to `left` in a 301 match through the server, Bob scoring nothing. */
async function annOn(left) {
  await world.server.startMatch("Ann", "Bob", { startingScore: 301, legsToWin: 2 });
  const visit = (score) =>
    world.server.action({
      type: "score",
      input: { type: "visit", score, zivar_used: 3, checkout: false, bust: false },
    });
  await visit(180);
  await visit(0);
  await visit(301 - 180 - left);
  await visit(0);
}

test("a multiplier chosen while a dart saves stays with its visit: the next player's turn opens on Single", async () => {
  const { phone, entry } = await phoneMatch();
  await entry.getByRole("button", { name: "Dart by dart" }).click();
  await slowSaves(phone, 600);
  const multiplier = (name) => entry.getByRole("group", { name: "Dart multiplier" }).getByRole("button", { name });
  const single = (n) => entry.getByRole("button", { name: `Single ${n}`, exact: true });
  // The 20 key stays where it is whatever the multiplier says: tapped by its place, 200 ms apart.
  const box = await single(20).boundingBox();
  const twenty = () => phone.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await twenty();
  await sleep(200);
  await tapInTurn(phone, [multiplier("Treble")], 200);
  for (let i = 0; i < 3; i += 1) {
    await twenty();
    await sleep(200);
  }
  const state = await visitsReach(1);
  for (let waited = 0; state.game.pending.length === 0 && waited < 40; waited += 1) {
    await sleep(100);
    Object.assign(state, await world.server.api("/api/state"));
  }
  assert.deepEqual(
    state.game.history.map((v) => v.zivar.map((d) => d.multiplier * 100 + d.segment)),
    [[120, 320, 320]],
  );
  assert.deepEqual(state.game.pending, [{ segment: 20, multiplier: 1 }]);
  assert.equal(await multiplier("Single").getAttribute("aria-pressed"), "true");
  await phone.close();
});

test("the next leg opens on Single after a winning double, and a dart tapped after it is never sent into it", async () => {
  await annOn(40);
  await world.server.action({ type: "release" });
  const phone = await world.phone(PHONE_VIEWPORT);
  await takeControl(phone);
  const entry = phone.getByRole("region", { name: "Score entry" });
  await entry.getByRole("button", { name: "Dart by dart" }).click();
  const made = await slowSaves(phone, 300);
  const multiplier = (name) => entry.getByRole("group", { name: "Dart multiplier" }).getByRole("button", { name });
  const double = (n) => entry.getByRole("button", { name: `Double ${n}`, exact: true });
  await tapInTurn(phone, [multiplier("Double")], 100);
  const box = await double(20).boundingBox();
  // The second tap lands before the winning dart's answer, however slow the machine.
  made.hold();
  for (let i = 0; i < 2; i += 1) {
    await phone.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await sleep(60);
  }
  made.release();
  const notice = entry.getByRole("status").filter({ hasText: "Not sent" });
  await notice.waitFor();
  assert.equal((await notice.innerText()).split("\n")[0].trim(), "Not sent, from the finished leg: Ann’s D20.");
  assert.equal(await notice.getByRole("button", { name: "Send", exact: true }).count(), 0);
  await screenshot(phone, "finished-leg-held");
  await entry.getByRole("button", { name: "Start next leg" }).click();
  await entry.getByRole("group", { name: "Dart multiplier" }).waitFor();
  assert.equal(await multiplier("Single").getAttribute("aria-pressed"), "true");
  await sleep(800);
  const state = await world.server.api("/api/state");
  assert.equal(state.game.leg, 2);
  assert.deepEqual(state.game.pending, []);
  assert.equal(made.count, 2);
  await notice.getByRole("button", { name: "Clear", exact: true }).click();
  await notice.waitFor({ state: "detached" });
  await phone.close();
});

const CHECKOUT_TYPING = [
  // The question opens at once; the keys typed as it opens belong to the turns after the checkout.
  { keys: "40\n60\n45\n", before: 0 },
  // Typed ahead: Ann's 61 and Bob's 0 first, the question when Ann's 40 comes.
  { keys: "61\n0\n40\n60\n45\n", before: 2 },
];
for (const { keys, before } of CHECKOUT_TYPING) {
  test(`the desk typing "${keys.replaceAll("\n", "⏎")}" at 90 ms a key: nothing typed answers the checkout question`, async () => {
    await annOn(before === 0 ? 40 : 101);
    const desk = await world.desktop();
    await takeControl(desk);
    const entry = desk.getByRole("region", { name: "Score entry" });
    await entry.getByRole("textbox", { name: "Turn total" }).focus();
    await desk.keyboard.type(keys, { delay: 90 });
    const dialog = desk.getByRole("dialog", { name: "Checkout zivar" });
    await dialog.waitFor();
    await sleep(500);
    assert.equal(await dialog.isVisible(), true);
    await screenshot(desk, `checkout-typed-on-${before}`);
    await dialog.getByRole("button", { name: "2 zivar" }).click();
    const notice = entry.getByRole("status").filter({ hasText: "Not sent" });
    await notice.waitFor();
    assert.equal(
      (await notice.innerText()).split("\n")[0].trim(),
      "Not sent, from the finished leg: Bob’s 60; Ann’s 45.",
    );
    const state = await world.server.api("/api/state");
    assert.equal(state.game.leg_winner, 0);
    assert.deepEqual(
      visits(state).slice(4),
      before === 0
        ? [["Ann", 40]]
        : [
            ["Ann", 61],
            ["Bob", 0],
            ["Ann", 40],
          ],
    );
    assert.equal(state.game.history.at(-1).zivar_used, 2);
    await desk.close();
  });
}

test("keys typed after an unconfirmed save stay in the focused field and are named, not lost", async () => {
  const { desk, entry } = await deskMatch();
  let typed;
  const failAfter = new Promise((done) => (typed = done));
  await slowSaves(desk, 300, { failing: 2, how: "abort", failAfter });
  await desk.keyboard.type("20\n45\n60\n", { delay: 90 });
  typed();
  const notice = entry.getByRole("status").filter({ hasText: "Not sent" });
  await notice.waitFor();
  await desk.keyboard.type("41\n", { delay: 90 });
  await notice.filter({ hasText: "Ann’s 60; Bob’s 41" }).waitFor();
  const total = entry.getByRole("textbox", { name: "Turn total" });
  assert.equal(await total.evaluate((field) => document.activeElement === field), true);
  assert.deepEqual(visits(await world.server.api("/api/state")), [["Ann", 20]]);
  await desk.close();
});

test("a phone's taps while the connection is down are held and named, and go when the scorer sends them", async () => {
  const { phone, entry } = await phoneMatch();
  const key = (name) => entry.getByRole("button", { name, exact: true });
  const lost = phone.getByText("Connection lost. Scores are paused. Reconnecting automatically.");
  const notice = entry.getByRole("status").filter({ hasText: "Not sent" });
  const port = world.server.port;
  await world.server.stop();
  try {
    await lost.waitFor();
    await tapInTurn(phone, [key("2"), key("6"), key("Record turn")]);
    await notice.filter({ hasText: "Not sent: Ann’s 26." }).waitFor();
    await screenshot(phone, "held-while-down");
  } finally {
    await world.server.start(port);
  }
  await lost.waitFor({ state: "detached", timeout: 20_000 });
  assert.equal((await world.server.api("/api/state")).game.history.length, 0);
  // A restarted desk hands scoring out afresh: the held turn waits for the scorer through that too.
  await takeControl(phone);
  await notice.getByRole("button", { name: "Send", exact: true }).click();
  assert.deepEqual(visits(await visitsReach(1)), [["Ann", 26]]);
  await phone.close();
});

test("a total typed while an undo saves waits for its answer: the undo refused, it is held, not recorded for the next player", async () => {
  const { desk, entry } = await deskMatch();
  await desk.keyboard.type("60\n", { delay: 50 });
  await visitsReach(1);
  await entry.getByRole("button", { name: "Undo" }).waitFor();
  const saves = await slowSaves(desk, 600, { failing: 1, how: "refuse" });
  saves.hold();
  await entry.getByRole("button", { name: "Undo" }).click();
  await entry.getByRole("textbox", { name: "Turn total" }).focus();
  await desk.keyboard.type("66\n", { delay: 90 });
  saves.release();
  const notice = entry.getByRole("status").filter({ hasText: "Not sent" });
  // Meant to replace Ann's 60, which stands: it can never be Bob's, only cleared.
  await notice.filter({ hasText: "Not sent, from Ann’s recorded turn: 66." }).waitFor();
  assert.equal(await notice.getByRole("button", { name: "Send", exact: true }).count(), 0);
  await sleep(500);
  assert.deepEqual(visits(await world.server.api("/api/state")), [["Ann", 60]]);
  await desk.close();
});

test("a total typed for the next player while a visit is unconfirmed is not recorded for the current one when its retry is refused", async () => {
  const { desk, entry } = await deskMatch();
  // Ann's 60 never reaches the server; its retry is refused.
  await desk.route("**/api/action", (route) => route.abort("connectionreset"));
  await desk.keyboard.type("60\n", { delay: 90 });
  const retry = entry.getByRole("button", { name: "Retry same action" });
  await retry.waitFor();
  await desk.keyboard.type("45", { delay: 90 });
  await desk.unroute("**/api/action");
  await desk.route("**/api/action", (route) =>
    route.fulfill({
      status: 409,
      contentType: "application/json",
      body: JSON.stringify({ error: "The match changed on another device. Check the score and try again." }),
    }),
  );
  await retryAnswered(desk, retry);
  await retry.waitFor({ state: "detached" });
  const total = entry.getByRole("textbox", { name: "Turn total" });
  assert.equal(await total.inputValue(), "45");
  await total.press("Enter");
  const notice = entry.getByRole("status").filter({ hasText: "Not sent" });
  await notice.filter({ hasText: "Not sent: Ann’s 60; Bob’s 45." }).waitFor();
  assert.equal((await world.server.api("/api/state")).game.history.length, 0);
  await desk.close();
});

const LONG_NAME = "Wolfeschlegelsteinhausenbergerdorffvoral";

// While a phone's total saves, the next one is typed for the player after:
// the field's line names them. A forty-letter name must not take the field's
// room, push the keys or widen the page, and the whole typed total shows.
for (const viewport of [
  { width: 320, height: 568 },
  { width: 390, height: 844 },
  { width: 568, height: 320 },
]) {
  test(`at ${viewport.width}×${viewport.height} a total typed ahead for a forty-letter name moves no key and shows whole`, async () => {
    await world.server.action({ type: "claim", force: true });
    await world.server.startMatch(LONG_NAME, "Bob");
    await world.server.action({
      type: "score",
      input: { type: "visit", score: 60, zivar_used: 3, checkout: false, bust: false },
    });
    await world.server.action({ type: "release" });
    const phone = await world.phone(viewport);
    await phone.evaluate(() => localStorage.setItem("zivar-entry-mode", "total"));
    await phone.reload();
    await takeControl(phone);
    const entry = phone.getByRole("region", { name: "Score entry" });
    const field = entry.getByRole("textbox", { name: "Turn total" });
    const keys = await entryKeys(phone);
    const saves = await slowSaves(phone, 0);
    saves.hold();
    // Bob's 45 saves while 100 is typed for the long-named player.
    for (const key of ["4", "5", "Record turn", "1", "0", "0"]) {
      await entry.getByRole("button", { name: key, exact: true }).dispatchEvent("click");
    }
    await entry.getByText(`For ${LONG_NAME} · Leaves`).waitFor();
    await settle(phone);
    // The field's width follows what lies beside it; it is no key the thumb aims at.
    const now = await entryKeys(phone);
    assert.deepEqual(
      now.filter(
        (key, i) =>
          key.name !== "Turn total" &&
          ["top", "bottom", "left", "right"].some((side) => Math.abs(key[side] - keys[i][side]) > 1),
      ),
      [],
    );
    assert.equal(await pageWiderThanScreen(phone), null);
    assert.equal(await field.inputValue(), "100");
    assert.ok(
      await field.evaluate((input) => input.scrollWidth <= input.clientWidth),
      "the typed total is cut in its field",
    );
    await shot(phone, "typing-ahead-long-name");
    // Bob's 45 lands before the next case starts its own match.
    saves.release();
    await world.server.reaches((game) => game.history.length === 2, "Bob’s 45");
    await phone.close();
  });
}
