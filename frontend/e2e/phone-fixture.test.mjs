// A fixture scored from a paired phone (390 × 844) that holds scoring
// control, from an empty board: the next-game dialog, the layout at the
// throw line and a refused visit, with names that wrap and escape badly.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, test } from "node:test";
import { PHONE_VIEWPORT, screenshot, SINGLES_301, World } from "./harness.mjs";

const HOME = "Lions & <Co> #1";
const AWAY = "Tigers “Østerbro”";
// Forty letters without a break.
const LONG = "Wolfeschlegelsteinhausenbergerdorffvoral";

let world;
let phone;
before(async () => {
  world = await World.open();
  await world.server.action({
    type: "new_fixture",
    format: {
      id: randomUUID(),
      name: "Phone night",
      games: [SINGLES_301, SINGLES_301, SINGLES_301],
      singles_limit: 0,
      doubles_limit: 0,
    },
    teams: [
      { id: randomUUID(), name: HOME, players: ["Åsa", "Bea"] },
      { id: randomUUID(), name: AWAY, players: [LONG, "Zoë"] },
    ],
    date: "2026-12-14",
  });
  // The desk that created the fixture hands scoring control over.
  await world.server.action({ type: "release" });
  phone = await world.phone();
  const control = phone.getByRole("region", { name: "Scoring control" });
  await control.getByRole("button", { name: "Score on this device" }).click();
  await control.getByRole("button", { name: "Release scoring control" }).waitFor();
});
after(async () => {
  await world?.close();
});

/** The viewport box of a locator, read with the page scrolled to its top. */
async function boxAtTop(locator) {
  await phone.evaluate(() => window.scrollTo(0, 0));
  const box = await locator.boundingBox();
  assert.notEqual(box, null);
  return box;
}

test("the next-game dialog closes once the game it set up starts on an empty board", async () => {
  await phone.getByRole("button", { name: "Set up game 1" }).click();
  const dialog = phone.getByRole("dialog", { name: "Next game · 1" });
  await dialog.getByLabel(`${HOME} player 1`).selectOption("Åsa");
  await dialog.getByRole("status").filter({ hasText: "Changes saved automatically." }).waitFor();
  await dialog.getByLabel(`${AWAY} player 1`).selectOption(LONG);
  await dialog.getByRole("status").filter({ hasText: "Changes saved automatically." }).waitFor();
  await dialog.getByRole("button", { name: "Start game 1" }).and(phone.locator(":enabled")).waitFor();
  await screenshot(phone, "phone-fixture-next-game");
  await dialog.getByRole("button", { name: "Start game 1" }).click();
  await phone.getByRole("heading", { name: "Game 1 · Singles", level: 1 }).waitFor();
  await phone.getByRole("dialog").waitFor({ state: "detached" });
  assert.equal(await phone.getByRole("alert").count(), 0);
});

test("the total field, keypad and record button fit the screen with the first throw shown", async () => {
  const entry = phone.getByRole("region", { name: "Score entry" });
  await phone.getByRole("group", { name: "Current game first throw" }).waitFor();
  await screenshot(phone, "phone-fixture-game");
  const bottom = PHONE_VIEWPORT.height;
  for (const control of [
    entry.getByRole("textbox", { name: "Turn total" }),
    entry.getByRole("button", { name: "7", exact: true }),
    entry.getByRole("button", { name: "Delete digit" }),
    entry.getByRole("button", { name: "Record turn" }),
  ]) {
    const box = await boxAtTop(control);
    assert.ok(
      box.y >= 0 && box.y + box.height <= bottom,
      `${await control.textContent()} ends at ${box.y + box.height} of ${bottom}`,
    );
  }
  // The forty-letter name stays inside the first-throw card.
  const card = await boxAtTop(phone.locator(".first-throw"));
  const choice = await boxAtTop(phone.getByRole("group", { name: "Current game first throw" }));
  assert.ok(
    choice.x >= card.x && choice.x + choice.width <= card.x + card.width,
    `first throw runs to ${choice.x + choice.width}, its card to ${card.x + card.width}`,
  );
  const [home, away] = await phone.getByRole("group", { name: "Current game first throw" }).getByRole("button").all();
  assert.equal(await home.textContent(), "Åsa");
  assert.equal(await away.textContent(), LONG);
});

test("a refused visit is shown once, beside the entry, and nothing moves under the finger", async () => {
  const entry = phone.getByRole("region", { name: "Score entry" });
  const total = entry.getByRole("textbox", { name: "Turn total" });
  for (const score of [180, 60]) {
    await total.fill(String(score));
    await entry.getByRole("button", { name: "Record turn" }).click();
    await total.and(phone.locator("[value='']")).waitFor();
  }
  // Åsa has 121 left: 130 goes past it.
  await total.fill("130");
  const record = entry.getByRole("button", { name: "Record turn" });
  const before = await record.boundingBox();
  await record.click();
  const refusal = "Confirm a valid double finish, or record a bust.";
  await entry.getByRole("alert").filter({ hasText: refusal }).waitFor();
  assert.equal(await phone.getByText(refusal).count(), 1);
  assert.deepEqual(await record.boundingBox(), before);
  assert.equal(await total.inputValue(), "130");
  await screenshot(phone, "phone-fixture-refusal");
  assert.deepEqual(
    phone.errors.filter((error) => !/status of 400/.test(error)),
    [],
  );
});
