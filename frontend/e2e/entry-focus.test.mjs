// What the scorer sees and where the keys go while answers are slow: a dart
// tapped while the one before it saves shows in its slot at once; the desk's
// typing goes on in the turn total field after a notice's Send, Clear or
// Retry and after the checkout question closes; presses held or on their way
// are still there after a trip to another screen; and a desk that takes over
// a visit begun on a phone never turns a typed key into a dart.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  DESKTOP_VIEWPORT,
  focusedControl,
  phoneBeginsAnnsVisit,
  retryAnswered,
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

const state = () => world.server.api("/api/state");

/** Waits until the server's game satisfies `done`, and returns the server's state. */
const serverReaches = (done, what, ms) => world.server.reaches(done, what, ms);

const visits = (game) => game.history.map((v) => [game.config.players[v.player], v.score]);

/** Ann and Bob from 301 with Ann on `ann` and Bob on `bob` left, scored from a fresh desk with the focus in its field. */
async function deskAt(ann = 301, bob = 301) {
  await world.server.startMatch("Ann", "Bob", { startingScore: 301 });
  // Whole visits of at most 180, Ann and Bob in turn, so that Ann throws next.
  const need = [301 - ann, 301 - bob];
  while (need[0] > 0 || need[1] > 0) {
    for (const side of [0, 1]) {
      const score = Math.min(180, need[side]);
      need[side] -= score;
      await world.server.action({
        type: "score",
        input: { type: "visit", score, zivar_used: 3, checkout: false, bust: false },
      });
    }
  }
  const desk = await world.desktop(DESKTOP_VIEWPORT);
  await takeControl(desk);
  const entry = desk.getByRole("region", { name: "Score entry" });
  const field = entry.getByRole("textbox", { name: "Turn total" });
  await field.focus();
  return { desk, entry, field, notSent: entry.getByRole("status").filter({ hasText: "Not sent" }) };
}

/** The texts of the dart slots, one a slot, as the scorer reads them. */
function slotTexts(entry) {
  return entry
    .getByRole("list", { name: "Zivar in this turn" })
    .getByRole("listitem")
    .evaluateAll((items) => items.map((item) => item.innerText.replace(/\s+/g, " ").trim()));
}

for (const viewport of [
  { width: 360, height: 640 },
  { width: 600, height: 320 },
]) {
  const size = `${viewport.width}×${viewport.height}`;
  test(`at ${size} each dart tapped while the one before saves shows at once as saving, and one held or cut is named`, async () => {
    await world.server.startMatch("Ann", "Bob");
    await world.server.action({ type: "release" });
    const phone = await world.phone(viewport);
    await takeControl(phone);
    const entry = phone.getByRole("region", { name: "Score entry" });
    await entry.getByRole("button", { name: "Dart by dart" }).click();
    const saves = await slowSaves(phone, 1_500);
    saves.hold();
    await entry.getByRole("group", { name: "Dart multiplier" }).getByRole("button", { name: "Treble" }).click();
    await entry.getByRole("button", { name: "Treble 20", exact: true }).click();
    await entry.getByRole("button", { name: "Treble 19", exact: true }).click();
    // No answer has come, nor has the server seen a dart: the slots show the taps themselves.
    assert.deepEqual(await slotTexts(entry), ["Saving… T20", "Saving… T19", "DART 3 —"]);
    assert.equal((await state()).game.pending.length, 0);
    await shot(phone, `entry-focus-darts-saving-${viewport.width}`);
    saves.release();
    await serverReaches((game) => game.pending.length === 2, "two pending zivar");
    await entry.getByText("DART 2", { exact: true }).waitFor();
    assert.deepEqual(await slotTexts(entry), ["DART 1 T20", "DART 2 T19", "DART 3 —"]);
    await entry.getByRole("button", { name: "Miss", exact: true }).click();
    await serverReaches((game) => game.history.length === 1, "Ann's visit");

    // Bob's first dart is cut on its way; the one tapped after it is held.
    saves.cutNext();
    saves.hold();
    await entry.getByRole("button", { name: "Single 20", exact: true }).click();
    await entry.getByRole("button", { name: "Single 5", exact: true }).click();
    assert.deepEqual(await slotTexts(entry), ["Saving… S20", "Saving… S5", "DART 3 —"]);
    saves.release();
    await entry.getByRole("button", { name: "Retry same action" }).waitFor();
    assert.deepEqual(await slotTexts(entry), ["Not confirmed S20", "Not sent S5", "DART 3 —"]);
    await shot(phone, `entry-focus-darts-held-${viewport.width}`);
    await retryAnswered(phone, entry.getByRole("button", { name: "Retry same action" }));
    const notSent = entry.getByRole("status").filter({ hasText: "Not sent: Bob’s S5." });
    await notSent.getByRole("button", { name: "Send" }).click();
    const sent = await serverReaches((game) => game.pending.length === 2, "Bob's two zivar");
    assert.deepEqual(sent.game.pending, [
      { segment: 20, multiplier: 1 },
      { segment: 5, multiplier: 1 },
    ]);
    await entry.getByText("DART 2", { exact: true }).waitFor();
    assert.deepEqual(await slotTexts(entry), ["DART 1 S20", "DART 2 S5", "DART 3 —"]);
    await phone.close();
  });
}

for (const viewport of [
  { width: 360, height: 640 },
  { width: 600, height: 320 },
]) {
  const size = `${viewport.width}×${viewport.height}`;
  test(`at ${size} a dart tapped for the next visit while the last one saves is shown as saving for its side`, async () => {
    await world.server.startMatch("Ann", "Bob");
    await world.server.action({ type: "release" });
    const phone = await world.phone(viewport);
    await takeControl(phone);
    const entry = phone.getByRole("region", { name: "Score entry" });
    await entry.getByRole("button", { name: "Dart by dart" }).click();
    const saves = await slowSaves(phone, 1_500);
    saves.hold();
    for (const key of ["Single 20", "Single 20", "Single 20", "Single 5"]) {
      await entry.getByRole("button", { name: key, exact: true }).click();
    }
    // Ann's three darts fill her slots; Bob's first is told apart, on its way.
    assert.deepEqual(await slotTexts(entry), ["Saving… S20", "Saving… S20", "Saving… S20"]);
    const ahead = entry.getByRole("status").filter({ hasText: "Saving for Bob’s turn: S5." });
    await ahead.waitFor();
    await shot(phone, `entry-focus-darts-ahead-${viewport.width}`);
    saves.release();
    // Four saves go one after another once released, each 1.5 s late: room
    // for them on a busy machine, beyond the usual wait.
    const sent = await serverReaches(
      (game) => game.history.length === 1 && game.pending.length === 1,
      "Bob's S5",
      20_000,
    );
    assert.deepEqual(sent.game.pending, [{ segment: 5, multiplier: 1 }]);
    await ahead.waitFor({ state: "detached" });
    await entry.getByText("DART 1", { exact: true }).waitFor();
    assert.deepEqual(await slotTexts(entry), ["DART 1 S5", "DART 2 —", "DART 3 —"]);
    await phone.close();
  });
}

// The first total is refused and comes back to its field, the one typed
// after it for Bob is held; then the scorer acts on the notice, with the
// mouse: Bob's held total can go once Ann's turn is recorded.
const NOTICE_ACTIONS = [
  {
    name: "Clear on the notice",
    act: ({ notSent }) => notSent.getByRole("button", { name: "Clear", exact: true }).click(),
    gone: ({ notSent }) => notSent,
    // The refused 20 is still in the field: it is put right as 45.
    keys: "\b\b45\n",
    expected: [["Ann", 45]],
  },
  {
    name: "Send on the notice",
    act: async ({ desk, notSent }) => {
      await recordAnnsTwenty(desk);
      await notSent.getByRole("button", { name: "Send", exact: true }).click();
    },
    gone: ({ notSent }) => notSent,
    keys: "45\n",
    expected: [
      ["Ann", 20],
      ["Bob", 60],
      ["Ann", 45],
    ],
  },
  {
    // The sent 60's answer is cut: it waits for its retry, which records it.
    name: "Retry on the unconfirmed save's alert",
    act: async ({ desk, entry, notSent, saves }) => {
      await recordAnnsTwenty(desk);
      saves.cutNext();
      await notSent.getByRole("button", { name: "Send", exact: true }).click();
      await retryAnswered(desk, entry.getByRole("button", { name: "Retry same action" }));
      // What is typed while the retry is unanswered would be held behind it.
      await serverReaches((game) => game.history.length === 2, "the retried 60");
      await entry.getByRole("button", { name: "Record turn" }).waitFor();
    },
    gone: ({ entry }) => entry.getByRole("alert").filter({ hasText: "has not confirmed" }),
    keys: "45\n",
    expected: [
      ["Ann", 20],
      ["Bob", 60],
      ["Ann", 45],
    ],
  },
];

/** Enter on the refused 20, still in the field, records Ann's turn. */
async function recordAnnsTwenty(desk) {
  const before = (await state()).game.history.length;
  await desk.keyboard.press("Enter");
  await serverReaches((game) => game.history.length === before + 1, "Ann's 20");
}

for (const { name, act, gone, keys, expected } of NOTICE_ACTIONS) {
  test(`the desk types on in the turn total field after ${name}`, async () => {
    const page = await deskAt();
    const { desk, field, notSent } = page;
    const saves = await slowSaves(desk, 1_000, { failing: 1 });
    saves.hold();
    await desk.keyboard.type("20\n60\n", { delay: 90 });
    saves.release();
    await notSent.waitFor();
    await act({ ...page, saves });
    await gone(page).waitFor({ state: "detached" });
    await sleep(300);
    assert.equal(await focusedControl(desk), "Turn total");
    await shot(desk, `entry-focus-after-${name.split(" ")[0].toLowerCase()}`);
    for (const key of keys) await desk.keyboard.press(key === "\b" ? "Backspace" : key === "\n" ? "Enter" : key);
    const done = await serverReaches((game) => game.history.length === expected.length, `${expected.length} visits`);
    assert.deepEqual(visits(done.game), expected);
    await field.and(desk.locator("[value='']")).waitFor();
    await desk.close();
  });
}

test("the desk types on in the turn total field after the checkout question that Send opened is cancelled", async () => {
  // Bob has 40 left: his 40, held behind Ann's refused 20, is his checkout.
  const { desk, entry, field, notSent } = await deskAt(60, 40);
  const saves = await slowSaves(desk, 1_000, { failing: 1 });
  saves.hold();
  await desk.keyboard.type("20\n40\n", { delay: 90 });
  saves.release();
  await notSent.waitFor();
  await recordAnnsTwenty(desk);
  await notSent.getByRole("button", { name: "Send", exact: true }).click();
  const dialog = desk.getByRole("dialog", { name: "Checkout zivar" });
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
  // The checkout's total is back in its field, which has the focus: Enter asks again.
  await field.and(desk.locator("[value='40']")).waitFor();
  assert.equal(await focusedControl(desk), "Turn total");
  await shot(desk, "entry-focus-after-checkout-cancel");
  await desk.keyboard.press("Enter");
  await dialog.getByRole("button", { name: "2 zivar" }).click();
  await entry.getByText("Bob wins the match.").waitFor();
  assert.deepEqual(visits((await state()).game).slice(4), [
    ["Ann", 20],
    ["Bob", 40],
  ]);
  await desk.close();
});

/** Leaves the match for Home and comes back, as a desk scorer does to look at something else. */
async function homeAndBack(desk, whileAway = async () => sleep(300)) {
  const tabs = desk.getByRole("navigation", { name: "Workspace" });
  await tabs.getByRole("button", { name: "Home" }).click();
  await desk.getByRole("heading", { name: "Home" }).waitFor();
  await whileAway();
  await tabs.getByRole("button", { name: "Match" }).click();
  await desk.getByRole("region", { name: "Score entry" }).waitFor();
}

test("the desk's held presses are still named, and can be sent, after Home and back", async () => {
  const { desk, entry, field, notSent } = await deskAt();
  // Refused, the 20 comes back to its field; the 60 typed after it is held.
  const saves = await slowSaves(desk, 1_000, { failing: 1 });
  saves.hold();
  await desk.keyboard.type("20\n60\n", { delay: 90 });
  saves.release();
  await notSent.filter({ hasText: "Not sent: Bob’s 60. Send waits for Bob’s turn." }).waitFor();
  await homeAndBack(desk);
  await notSent.filter({ hasText: "Not sent: Bob’s 60. Send waits for Bob’s turn." }).waitFor();
  await shot(desk, "entry-focus-held-after-home");
  // Ann's refused 20 is recorded as typed again; then Bob's held 60 can go.
  await field.fill("20");
  await field.press("Enter");
  await serverReaches((game) => game.history.length === 1, "Ann's 20");
  await notSent.getByRole("button", { name: "Send", exact: true }).click();
  const done = await serverReaches((game) => game.history.length === 2, "Bob's 60");
  assert.deepEqual(visits(done.game), [
    ["Ann", 20],
    ["Bob", 60],
  ]);
  await entry.getByRole("status").filter({ hasText: "Not sent" }).waitFor({ state: "detached" });
  await desk.close();
});

test("presses on their way when the desk leaves go on, and the checkout question they lead to is asked on its return", async () => {
  // Ann has 60 left and Bob 101: the 40 after Ann's 20 and Bob's 60 is Ann's checkout.
  const { desk, entry } = await deskAt(60, 101);
  // Bob's 60 is answered only once the desk is on Home, and the question comes after it.
  let leave;
  const left = new Promise((done) => (leave = done));
  let saves = 0;
  await desk.route("**/api/action", async (route) => {
    saves += 1;
    await sleep(300);
    if (saves === 2) await left;
    return route.continue();
  });
  await desk.keyboard.type("20\n60\n40\n", { delay: 90 });
  await homeAndBack(desk, async () => {
    leave();
    await serverReaches((game) => game.history.length === 6 && game.scores[0] === 40, "Ann's 20 and Bob's 60");
    await sleep(300);
  });
  const dialog = desk.getByRole("dialog", { name: "Checkout zivar" });
  await dialog.waitFor();
  await shot(desk, "entry-focus-checkout-after-home");
  await dialog.getByRole("button", { name: "2 zivar" }).click();
  await entry.getByText("Ann wins the match.").waitFor();
  const won = (await state()).game;
  assert.deepEqual(
    won.history.slice(4).map((v) => [v.player, v.score, v.zivar_used, v.checkout]),
    [
      [0, 20, 3, false],
      [1, 60, 3, false],
      [0, 40, 2, true],
    ],
  );
  await desk.close();
});

test("a desk that takes over a visit begun on a phone never turns typed keys into a dart, and gets its field back when the visit ends", async () => {
  const phone = await phoneBeginsAnnsVisit(world);

  const desk = await world.desktop(DESKTOP_VIEWPORT);
  await takeControl(desk);
  const entry = desk.getByRole("region", { name: "Score entry" });
  await entry.getByRole("button", { name: "Single 20", exact: true }).waitFor();
  await desk.waitForFunction(() => document.activeElement !== document.body);
  const taken = await focusedControl(desk);
  assert.ok(!/^(Single|Double|Treble) \d+$|^(Miss|Outer bull|Bull)$/.test(taken), `the focus is on the key ${taken}`);
  await shot(desk, "entry-focus-takeover");
  await desk.keyboard.type("45\n", { delay: 90 });
  await sleep(800);
  const after = (await state()).game;
  assert.deepEqual(after.pending, [
    { segment: 20, multiplier: 3 },
    { segment: 19, multiplier: 1 },
  ]);
  assert.deepEqual(after.history, []);

  // The scorer ends the visit with the dart thrown; the desk's own mode and field come back.
  await entry.getByRole("button", { name: "Miss", exact: true }).click();
  await serverReaches((game) => game.history.length === 1, "Ann's visit");
  const field = entry.getByRole("textbox", { name: "Turn total" });
  await field.waitFor();
  await desk.waitForFunction(() => document.activeElement?.matches("input"));
  assert.equal(await focusedControl(desk), "Turn total");
  await shot(desk, "entry-focus-takeover-visit-over");
  await desk.keyboard.type("45\n", { delay: 90 });
  const done = await serverReaches((game) => game.history.length === 2, "Bob's 45");
  assert.deepEqual(visits(done.game), [
    ["Ann", 79],
    ["Bob", 45],
  ]);
  await desk.close();
  await phone.close();
});
