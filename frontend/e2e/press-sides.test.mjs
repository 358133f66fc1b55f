// Every press belongs to the side it was pressed for, against the real
// server with late answers: a dart tapped while an undo saves takes the
// multiplier its key showed; zivar held through a drop are never sent into
// the other side's turn once another device recorded their own; a bust for a
// refused turn goes before a total typed for the next; and what a won leg
// left behind stays unsendable when its checkout is undone.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  DESKTOP_VIEWPORT,
  noticeReading,
  noticeText,
  recordVisits,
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
const PHONES = [
  { width: 360, height: 640 },
  { width: 600, height: 320 },
];

/** Answers this page's saves `delay` ms late. */
async function lateSaves(page, delay) {
  await page.route("**/api/action", async (route) => {
    await sleep(delay);
    await route.continue();
  });
}

/** Waits until the server's state passes `check`, and answers it. */
async function stateWhere(check, what) {
  const deadline = Date.now() + 8_000;
  for (;;) {
    const state = await world.server.api("/api/state");
    if (check(state)) return state;
    assert.ok(Date.now() < deadline, `${what}: the state is ${JSON.stringify(state.game)}`);
    await sleep(100);
  }
}

const visits = (state) =>
  state.game.history.map((v) => [state.game.config.players[v.player], v.bust ? "bust" : v.score]);

/** A new match of Ann and Bob (Ann first), scored dart by dart from a phone of `viewport`. */
async function phoneDarts(viewport) {
  await world.server.startMatch("Ann", "Bob");
  await world.server.action({ type: "release" });
  const phone = await world.phone(viewport);
  await takeControl(phone);
  const entry = phone.getByRole("region", { name: "Score entry" });
  await entry.getByRole("button", { name: "Dart by dart" }).click();
  return { phone, entry };
}

for (const viewport of PHONES) {
  test(`a phone at ${viewport.width}×${viewport.height}: a dart tapped while the undo of a treble saves is a treble, and the pad stays on Treble`, async () => {
    const { phone, entry } = await phoneDarts(viewport);
    await lateSaves(phone, 600);
    const treble = entry.getByRole("group", { name: "Dart multiplier" }).getByRole("button", { name: "Treble" });
    await treble.click();
    await entry.getByRole("button", { name: "Treble 20", exact: true }).click();
    await stateWhere((s) => s.game.pending.length === 1, "T20 saved");
    await entry.getByRole("button", { name: "Undo" }).and(phone.locator(":enabled")).waitFor();
    // The 19 is tapped where its key is, at once after Undo, as a thumb does.
    const box = await entry.getByRole("button", { name: "Treble 19", exact: true }).boundingBox();
    await entry.getByRole("button", { name: "Undo" }).click();
    assert.equal(await treble.getAttribute("aria-pressed"), "true", "the pad left Treble while the undo saves");
    await phone.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const state = await stateWhere(
      (s) => s.game.pending.length === 1 && s.game.pending[0].segment === 19,
      "the undo and the 19 saved",
    );
    assert.deepEqual(state.game.pending, [{ segment: 19, multiplier: 3 }]);
    assert.equal(await treble.getAttribute("aria-pressed"), "true");
    await phone.close();
  });

  test(`a phone at ${viewport.width}×${viewport.height}: zivar held through a drop while the desk records that turn are named with their side and never sent for the other`, async () => {
    const { phone, entry } = await phoneDarts(viewport);
    // A drop: the server is away while Ann's two darts are tapped.
    const port = world.server.port;
    await world.server.stop();
    const notice = entry.getByRole("status").filter({ hasText: "Not sent" });
    try {
      await phone.getByText("Connection lost. Scores are paused.", { exact: false }).waitFor();
      for (let i = 0; i < 2; i += 1) await entry.getByRole("button", { name: "Single 20", exact: true }).click();
      assert.equal(await noticeText(notice), "Not sent: Ann’s S20, S20.");
    } finally {
      await world.server.start(port);
    }
    await phone.getByRole("status").filter({ hasText: "Connected" }).waitFor();
    // The desk takes over, records Ann's visit and gives control back.
    await world.server.action({ type: "claim", force: true });
    await recordVisits(world.server, [60]);
    await world.server.action({ type: "release" });
    await takeControl(phone);
    await notice.filter({ hasText: "Ann’s" }).waitFor();
    assert.equal(await noticeText(notice), "Not sent, from Ann’s recorded turn: S20, S20.");
    assert.equal(await notice.getByRole("button", { name: "Send", exact: true }).count(), 0);
    await notice.getByRole("button", { name: "Clear", exact: true }).click();
    await notice.waitFor({ state: "detached" });
    // Bob's own dart goes; nothing of Ann's ever did.
    await entry.getByRole("button", { name: "Single 5", exact: true }).click();
    const state = await stateWhere((s) => s.game.pending.length === 1, "Bob's dart saved");
    assert.deepEqual(visits(state), [["Ann", 60]]);
    assert.deepEqual(state.game.pending, [{ segment: 5, multiplier: 1 }]);
    await phone.close();
  });
}

test("the desk: Record bust after a refused total goes for Ann before Bob's total typed after it", async () => {
  await world.server.startMatch("Ann", "Bob", { legsToWin: 2 });
  // Ann on 42 at her turn, Bob on 501.
  await recordVisits(world.server, [180, 0, 180, 0, 99, 0]);
  const desk = await world.desktop(DESKTOP_VIEWPORT);
  await takeControl(desk);
  const entry = desk.getByRole("region", { name: "Score entry" });
  const field = entry.getByRole("textbox", { name: "Turn total" });
  await field.focus();
  // Answers late enough that the 26 is typed whole, on a busy machine too, before the refusal comes.
  await lateSaves(desk, 1_200);
  // 41 leaves 1: the server refuses it and it comes back; the 26 typed for Bob waits.
  await desk.keyboard.type("41\n26\n", { delay: 90 });
  await field.and(desk.locator("[value='41']")).waitFor();
  const notice = entry.getByRole("status").filter({ hasText: "Not sent" });
  await notice.waitFor();
  assert.equal(await noticeText(notice), "Not sent: Bob’s 26. Send waits for Bob’s turn.");
  await entry.getByRole("button", { name: "Record bust" }).click();
  await stateWhere((s) => s.game.history.length === 7, "the bust saved");
  await noticeReading(notice, "Not sent: Bob’s 26.");
  await notice.getByRole("button", { name: "Send", exact: true }).and(desk.locator(":enabled")).click();
  const state = await stateWhere((s) => s.game.history.length === 8, "the 26 sent");
  assert.deepEqual(visits(state).slice(6), [
    ["Ann", "bust"],
    ["Bob", 26],
  ]);
  await desk.close();
});

test("the desk: the totals a won leg left stay unsendable once its checkout is undone, and Ann's corrected visit goes", async () => {
  await world.server.startMatch("Ann", "Bob", { startingScore: 301, legsToWin: 2 });
  // Ann on 40 at her turn.
  await recordVisits(world.server, [180, 0, 81, 0]);
  const desk = await world.desktop(DESKTOP_VIEWPORT);
  await takeControl(desk);
  const entry = desk.getByRole("region", { name: "Score entry" });
  await entry.getByRole("textbox", { name: "Turn total" }).focus();
  await lateSaves(desk, 300);
  await desk.keyboard.type("40\n60\n45\n", { delay: 90 });
  const dialog = desk.getByRole("dialog", { name: "Checkout zivar" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "2 zivar" }).click();
  const notice = entry.getByRole("status").filter({ hasText: "Not sent" });
  await notice.filter({ hasText: "finished leg" }).waitFor();
  assert.equal(await noticeText(notice), "Not sent, from the finished leg: Bob’s 60; Ann’s 45.");
  await entry.getByRole("button", { name: "Undo" }).click();
  await stateWhere((s) => s.game.leg_winner === null && s.game.history.length === 4, "the checkout undone");
  const field = entry.getByRole("textbox", { name: "Turn total" });
  await field.waitFor();
  await field.focus();
  await desk.keyboard.type("20\n", { delay: 90 });
  const state = await stateWhere((s) => s.game.history.length === 5, "Ann's 20 saved");
  assert.deepEqual(visits(state).slice(4), [["Ann", 20]]);
  assert.equal(await noticeText(notice), "Not sent, from the finished leg: Bob’s 60; Ann’s 45.");
  assert.equal(await notice.getByRole("button", { name: "Send", exact: true }).count(), 0);
  // Nothing else goes.
  await sleep(1_000);
  assert.equal((await world.server.api("/api/state")).game.history.length, 5);
  await desk.close();
});

test("the desk: Record bust pressed while Ann's total is held through a drop busts her turn, never her next", async () => {
  await world.server.startMatch("Ann", "Bob", { startingScore: 301, legsToWin: 2 });
  // Ann on 42 at her turn, Bob on 301; double out.
  await recordVisits(world.server, [180, 0, 79, 0]);
  const desk = await world.desktop(DESKTOP_VIEWPORT);
  await takeControl(desk);
  const entry = desk.getByRole("region", { name: "Score entry" });
  const field = entry.getByRole("textbox", { name: "Turn total" });
  const notice = entry.getByRole("status").filter({ hasText: "Not sent" });
  await world.server.duringDrop(desk, async () => {
    await field.focus();
    await desk.keyboard.type("41\n26\n", { delay: 90 });
    await entry.getByRole("button", { name: "Record bust" }).click();
    await noticeReading(notice, "Not sent: Ann’s 41, bust; Bob’s 26.");
  });
  // A restarted desk hands scoring out afresh.
  await takeControl(desk);
  await notice.getByRole("button", { name: "Send", exact: true }).and(desk.locator(":enabled")).click();
  // 41 leaves 1: refused, it comes back to its field; Ann's bust may go for her turn.
  await field.and(desk.locator("[value='41']")).waitFor();
  await noticeReading(notice, "Not sent: Ann’s bust; Bob’s 26.");
  await shot(desk, "press-sides-bust-held");
  await notice.getByRole("button", { name: "Send", exact: true }).and(desk.locator(":enabled")).click();
  await stateWhere((s) => s.game.history.length === 6, "Ann's bust and Bob's 26");
  await notice.waitFor({ state: "detached" });
  await sleep(1_000);
  const state = await world.server.api("/api/state");
  assert.deepEqual(visits(state).slice(4), [
    ["Ann", "bust"],
    ["Bob", 26],
  ]);
  assert.equal(await field.inputValue(), "");
  await desk.close();
});

test("a phone at 360×640: a dart held through a drop whose slot the desk filled is named as Ann's and can only be cleared", async () => {
  const { phone, entry } = await phoneDarts({ width: 360, height: 640 });
  const notice = entry.getByRole("status").filter({ hasText: "Not sent" });
  await world.server.duringDrop(phone, async () => {
    await entry.getByRole("button", { name: "Single 20", exact: true }).click();
    await noticeReading(notice, "Not sent: Ann’s S20.");
  });
  // The desk takes over and throws Ann's first two zivar.
  await world.server.action({ type: "claim", force: true });
  for (let i = 0; i < 2; i += 1) {
    await world.server.action({ type: "score", input: { type: "dart", dart: { segment: 25, multiplier: 1 } } });
  }
  await world.server.action({ type: "release" });
  await takeControl(phone);
  await noticeReading(notice, "Not sent, from Ann’s recorded turn: S20.");
  await shot(phone, "press-sides-dart-slot-filled");
  const slots = entry.getByRole("list", { name: "Zivar in this turn" }).getByRole("listitem");
  assert.deepEqual(
    (await slots.allInnerTexts()).map((text) => text.split("\n").at(-1).trim()),
    ["25", "25", "—"],
  );
  assert.equal(await notice.getByRole("button", { name: "Send", exact: true }).count(), 0);
  await notice.getByRole("button", { name: "Clear", exact: true }).click();
  await notice.waitFor({ state: "detached" });
  await sleep(500);
  assert.deepEqual((await world.server.api("/api/state")).game.pending, [
    { segment: 25, multiplier: 1 },
    { segment: 25, multiplier: 1 },
  ]);
  await phone.close();
});

test("the desk: a total on its way is named as Anna's, and the field then takes Ben's total with Ben's leaves", async () => {
  await world.server.startMatch("Anna", "Ben");
  // Anna on 301 at her turn, Ben on 501.
  await recordVisits(world.server, [100, 0, 100, 0]);
  const desk = await world.desktop(DESKTOP_VIEWPORT);
  await takeControl(desk);
  const entry = desk.getByRole("region", { name: "Score entry" });
  const field = entry.getByRole("textbox", { name: "Turn total" });
  const leaves = entry.locator(".leaves");
  await field.focus();
  const saves = await slowSaves(desk, 300);
  saves.hold();
  await desk.keyboard.type("60\n45", { delay: 90 });
  // Anna's 60 still saves: it is named, and the 45 is Ben's, with Ben's leaves.
  await entry.getByRole("status").filter({ hasText: "Saving for Anna’s turn: 60." }).waitFor();
  assert.equal(await entry.getByRole("heading", { name: "Anna’s turn" }).count(), 1);
  assert.equal((await leaves.innerText()).replace(/\s+/g, " ").trim(), "For Ben · Leaves 456");
  await shot(desk, "press-sides-total-on-its-way");
  saves.release();
  await stateWhere((s) => s.game.history.length === 5, "Anna's 60");
  await entry.getByRole("status").filter({ hasText: "Saving for" }).waitFor({ state: "detached" });
  await entry.getByRole("heading", { name: "Ben’s turn" }).waitFor();
  assert.equal((await leaves.innerText()).replace(/\s+/g, " ").trim(), "Leaves 456");
  await field.press("Enter");
  const state = await stateWhere((s) => s.game.history.length === 6, "Ben's 45");
  assert.deepEqual(visits(state).slice(4), [
    ["Anna", 60],
    ["Ben", 45],
  ]);
  await desk.close();
});
