// A press belongs to its own game, against the real server: a total held
// through a drop for a fixture game that the desk un-starts is never sent
// into the game started in its place; a dart left clear-only is named with
// its own game's player once the next game starts; and Clear on one notice
// drops only the presses that notice names.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  DESKTOP_VIEWPORT,
  noticeReading,
  recordVisits,
  shot,
  singlesFixtureStarted,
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
const PHONE = { width: 360, height: 640 };

/** A fixture of two singles games from 301: Tom against Rick, then Sue against Eve; the test desk starts the first. */
async function fixtureNight() {
  await singlesFixtureStarted(
    world.server,
    ["Lions", ["Tom", "Sue"]],
    ["Tigers", ["Rick", "Eve"]],
    [
      ["Tom", "Rick"],
      ["Sue", "Eve"],
    ],
  );
}

/** Waits until a notice of `entry` reads `text` exactly, and answers it. */
/** Waits until one of the entry's "Not sent" notices reads `text`, and returns it. */
const notSent = (entry, text) => noticeReading(entry.getByRole("status").filter({ hasText: "Not sent" }), text);

/** The test desk takes over, runs `desk`, and the page takes control back. */
async function deskMeanwhile(page, desk) {
  await world.server.action({ type: "claim", force: true });
  await desk();
  await world.server.action({ type: "release" });
  await takeControl(page);
}

async function phoneOnFixture() {
  await world.server.action({ type: "release" });
  const phone = await world.phone(PHONE);
  await takeControl(phone);
  return { phone, entry: phone.getByRole("region", { name: "Score entry" }) };
}

test("a phone at 360×640: Tom's total held through a drop is never sent into the game the desk starts in place of his un-started one", async () => {
  await fixtureNight();
  const { phone, entry } = await phoneOnFixture();
  await world.server.duringDrop(phone, async () => {
    await entry.getByLabel("Turn total").fill("60");
    await entry.getByRole("button", { name: "Record turn" }).click();
    await notSent(entry, "Not sent: Tom’s 60.");
  });
  // The desk un-starts Tom's untouched game, puts Sue's first and starts it.
  await deskMeanwhile(phone, async () => {
    await world.server.action({ type: "unstart_fixture_game" });
    await world.server.action({ type: "move_fixture_game", from: 1, to: 0 });
    await world.server.action({ type: "start_fixture_game" });
  });
  await entry.getByRole("heading", { name: "Sue’s turn" }).waitFor();
  const notice = await notSent(entry, "Not sent, from the finished game: Tom’s 60.");
  await shot(phone, "press-own-game-unstarted");
  assert.equal(await notice.getByRole("button", { name: "Send", exact: true }).count(), 0);
  await notice.getByRole("button", { name: "Clear", exact: true }).click();
  await notice.waitFor({ state: "detached" });
  await sleep(500);
  const state = await world.server.api("/api/state");
  assert.deepEqual(state.game.config.players, ["Sue", "Eve"]);
  assert.deepEqual(state.game.history, []);
  await phone.close();
});

test("a phone at 360×640: Tom's dart left clear-only keeps Tom's name once the next game starts", async () => {
  await fixtureNight();
  const { phone, entry } = await phoneOnFixture();
  await entry.getByRole("button", { name: "Dart by dart" }).click();
  await world.server.duringDrop(phone, async () => {
    await entry.getByRole("button", { name: "Single 20", exact: true }).click();
    await notSent(entry, "Not sent: Tom’s S20.");
  });
  // The desk records Tom's visit without it, and wins the game for Tom.
  await deskMeanwhile(phone, () => recordVisits(world.server, [60, 0, 180, 0, 61], true));
  await notSent(entry, "Not sent, from Tom’s recorded turn: S20.");
  await world.server.action({ type: "claim", force: true });
  await world.server.action({ type: "start_fixture_game" });
  await world.server.action({ type: "release" });
  await takeControl(phone);
  await phone.getByRole("heading", { name: "Game 2 · Singles", level: 1 }).waitFor();
  const notice = await notSent(entry, "Not sent, from Tom’s recorded turn: S20.");
  await shot(phone, "press-own-game-next-game");
  assert.equal(await notice.getByRole("button", { name: "Send", exact: true }).count(), 0);
  await phone.close();
});

for (const [where, open] of [
  ["a phone at 360×640", () => world.phone(PHONE)],
  ["the desk at 1200×740", () => world.desktop(DESKTOP_VIEWPORT)],
]) {
  test(`${where}: Clear on Anna's notice clears Anna's presses and leaves Ben's`, async () => {
    await world.server.startMatch("Anna", "Ben");
    await world.server.action({ type: "release" });
    const page = await open();
    await takeControl(page);
    const entry = page.getByRole("region", { name: "Score entry" });
    await entry.getByRole("button", { name: "Dart by dart" }).click();
    await world.server.duringDrop(page, async () => {
      for (const name of ["Single 20", "Single 20", "Single 20", "Single 19"]) {
        await entry.getByRole("button", { name, exact: true }).click();
      }
      await notSent(entry, "Not sent: Anna’s S20, S20, S20; Ben’s S19.");
    });
    await deskMeanwhile(page, () => recordVisits(world.server, [45, 26]));
    const anna = await notSent(entry, "Not sent, from Anna’s recorded turn: S20, S20, S20.");
    await notSent(entry, "Not sent, from Ben’s recorded turn: S19.");
    await shot(page, "press-own-game-two-notices");
    await anna.getByRole("button", { name: "Clear", exact: true }).click();
    await anna.waitFor({ state: "detached" });
    await sleep(300);
    const ben = await notSent(entry, "Not sent, from Ben’s recorded turn: S19.");
    assert.equal(await entry.getByRole("status").filter({ hasText: "Anna’s" }).count(), 0);
    await ben.getByRole("button", { name: "Clear", exact: true }).click();
    await ben.waitFor({ state: "detached" });
    await page.close();
  });
}
