// A fixture game won from a phone with a dart tapped right after the
// winning one: that dart belongs to the finished game. It is named as such,
// can only be cleared, and is never sent into the next game, which opens on
// Single whatever the winning dart's multiplier was.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { screenshot, singlesFixtureStarted, slowSaves, World } from "./harness.mjs";

let world;
before(async () => {
  world = await World.open();
});
after(async () => {
  await world?.close();
});

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

test("a dart tapped after the one that wins a fixture game is never sent into the next game", async () => {
  await singlesFixtureStarted(
    world.server,
    ["Lions", ["Åsa", "Bea"]],
    ["Tigers", ["Cai", "Dan"]],
    [
      ["Åsa", "Cai"],
      ["Bea", "Dan"],
    ],
  );
  // Åsa to 40, Cai scoring nothing.
  for (const score of [180, 0, 81, 0]) {
    await world.server.action({
      type: "score",
      input: { type: "visit", score, zivar_used: 3, checkout: false, bust: false },
    });
  }
  await world.server.action({ type: "release" });
  const phone = await world.phone();
  const control = phone.getByRole("region", { name: "Scoring control" });
  await control.getByRole("button", { name: "Score on this device" }).click();
  await control.getByRole("button", { name: "Release scoring control" }).waitFor();

  const entry = phone.getByRole("region", { name: "Score entry" });
  await entry.getByRole("button", { name: "Dart by dart" }).click();
  const saves = await slowSaves(phone, 300);
  const multiplier = (name) => entry.getByRole("group", { name: "Dart multiplier" }).getByRole("button", { name });
  await multiplier("Double").click();
  const box = await entry.getByRole("button", { name: "Double 20", exact: true }).boundingBox();
  // The second tap lands before the winning dart's answer, however slow the machine.
  saves.hold();
  for (let i = 0; i < 2; i += 1) {
    await phone.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await sleep(60);
  }
  saves.release();
  const notice = entry.getByRole("status").filter({ hasText: "Not sent" });
  await notice.waitFor();
  assert.match((await notice.innerText()).split("\n")[0].trim(), /^Not sent, from the finished leg: \S+’s D20\.$/);
  assert.equal(await notice.getByRole("button", { name: "Send", exact: true }).count(), 0);

  await phone.getByRole("button", { name: "Set up next game" }).click();
  const dialog = phone.getByRole("dialog", { name: "Next game · 2" });
  await dialog.getByRole("button", { name: "Start game 2" }).and(phone.locator(":enabled")).click();
  await phone.getByRole("heading", { name: "Game 2 · Singles", level: 1 }).waitFor();
  await notice.filter({ hasText: "Not sent, from the finished game: Åsa’s D20." }).waitFor();
  assert.equal(await notice.getByRole("button", { name: "Send", exact: true }).count(), 0);
  await screenshot(phone, "fixture-game-held");
  await entry.getByRole("button", { name: "Dart by dart" }).click();
  assert.equal(await multiplier("Single").getAttribute("aria-pressed"), "true");
  await sleep(800);
  const state = await world.server.api("/api/state");
  assert.deepEqual(state.game.history, []);
  assert.deepEqual(state.game.pending, []);
  // The winning dart, and the game's start: nothing else was sent.
  assert.equal(saves.count, 2);
  await notice.getByRole("button", { name: "Clear", exact: true }).click();
  await notice.waitFor({ state: "detached" });
  await phone.close();
});
