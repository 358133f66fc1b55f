// What a venue's network and a second device do to the page: screens whose
// code cannot be fetched while the server is away, a connection lost while a
// phone is scrolled to its keypad, two devices acting at the same moment, and
// where the keyboard focus goes after the actions that change the screen.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, test } from "node:test";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { focusedControl, PHONE_VIEWPORT, screenshot, SHOTS, SINGLES_301, takeControl, World } from "./harness.mjs";

/** Forty letters and no space: the most the player field takes. */
const LONG = "Bartholomew".repeat(3) + "Tennyson".slice(0, 7);

/** The small phone of a venue. */
const SMALL_PHONE = { width: 360, height: 640 };

let world;
before(async () => {
  world = await World.open();
});
after(async () => {
  await world?.close();
});

/** Saves the page as it is scrolled, at its own size, into the screenshot folder when one is set. */
async function screenshotAsIs(page, name) {
  if (SHOTS === "") return;
  mkdirSync(SHOTS, { recursive: true });
  const { width, height } = page.viewportSize();
  await page.screenshot({ path: join(SHOTS, `${name}-${width}x${height}.png`) });
}

/** Screenshots at the desk's and both phones' sizes. */
async function screenshots(page, name) {
  await screenshot(page, name);
  if (SHOTS === "") return;
  const size = page.viewportSize();
  await page.setViewportSize(SMALL_PHONE);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await screenshotAsIs(page, name);
  await page.setViewportSize(size);
}

/** Stops the server, runs `whileDown`, and starts it again on the same port. */
async function withServerDown(whileDown) {
  const port = world.server.port;
  await world.server.stop();
  try {
    await whileDown();
  } finally {
    await world.server.start(port);
  }
}

test("screens that could not be fetched while the server was away come up once it is back", async () => {
  const desktop = await world.desktop();
  await desktop.getByRole("heading", { name: "Home" }).waitFor();
  const tabs = desktop.getByRole("navigation", { name: "Workspace" });
  await withServerDown(async () => {
    await desktop.getByText("Connection lost. Scores are paused. Reconnecting automatically.").waitFor();
    await tabs.getByRole("button", { name: "Broadcast" }).click();
    await desktop.getByText("Broadcast controls could not be loaded.").waitFor();
    await tabs.getByRole("button", { name: "History" }).click();
    await desktop.getByText("History could not be loaded.").waitFor();
    // The rest of the page keeps working.
    await tabs.getByRole("button", { name: "Home" }).click();
    await desktop.getByRole("heading", { name: "Home" }).waitFor();
    await tabs.getByRole("button", { name: "History" }).click();
    await desktop.getByRole("button", { name: "Connect phone" }).click();
    const dialog = desktop.getByRole("dialog", { name: "Connect phone" });
    await dialog.getByText("Connect phone could not be loaded.").waitFor();
    await screenshots(desktop, "screen-not-loaded");
  });
  // Back without a reload: the panel comes up in its dialog, History behind it.
  const dialog = desktop.getByRole("dialog", { name: "Connect phone" });
  await dialog
    .getByText("Connect your phone to the same Wi-Fi as this laptop, then scan the code with its camera.")
    .waitFor({ timeout: 20_000 });
  await desktop.getByRole("status").filter({ hasText: "Connected" }).waitFor();
  await dialog.getByRole("button", { name: "Close dialog" }).click();
  await desktop.getByRole("heading", { name: "History" }).waitFor();
  assert.equal(await desktop.getByText("could not be loaded").count(), 0);

  // Broadcast's stylesheet comes with it, though its first fetch failed too.
  await tabs.getByRole("button", { name: "Broadcast" }).click();
  await desktop.getByRole("heading", { name: "Broadcast" }).waitFor();
  const styled = await desktop.evaluate(() =>
    [...document.styleSheets].some(
      (sheet) => /\/BroadcastScreen-[^/]*\.css$/.test(sheet.href ?? "") && sheet.cssRules.length > 0,
    ),
  );
  assert.equal(styled, true, "the broadcast stylesheet is applied");
  await desktop.close();
});

test("Try again fetches a screen whose code failed while the server stayed up", async () => {
  const desktop = await world.desktop();
  let refused = 0;
  await desktop.route(/\/assets\/MatchSetup-[^/]*\.js$/, (route) => {
    if (refused > 0) return route.continue();
    refused += 1;
    return route.abort("connectionreset");
  });
  await desktop.getByRole("button", { name: "New match" }).first().click();
  const failed = desktop.getByText("Match setup could not be loaded.");
  await failed.waitFor();
  await desktop.getByRole("button", { name: "Try again" }).click();
  await desktop.getByRole("heading", { name: "Set up a match" }).waitFor();
  assert.equal(await failed.count(), 0);
  await desktop.getByRole("button", { name: "Back" }).click();
  await desktop.close();
});

// Before any match in this file: "Start match" starts one at once, with no question.
test("after Start match the keyboard is in the turn total: 60 and Enter record the first turn", async () => {
  const desktop = await world.desktop();
  await desktop.getByRole("button", { name: "New match", exact: true }).first().click();
  await desktop.getByRole("combobox", { name: "Player 1" }).fill("Ann");
  await desktop.getByRole("combobox", { name: "Player 2" }).fill("Bob");
  await desktop.getByRole("button", { name: "501", exact: true }).click();
  await desktop.getByRole("button", { name: "Start match" }).click();
  await desktop.getByRole("region", { name: "Score entry" }).waitFor();
  await desktop.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await focusedControl(desktop), "Turn total");
  await desktop.keyboard.type("60");
  await desktop.keyboard.press("Enter");
  await desktop
    .getByRole("article", { name: "Ann scoreboard" })
    .locator(".remaining")
    .filter({ hasText: /^441$/ })
    .waitFor();
  await desktop.close();
});

// A phone's first load on a venue's Wi-Fi: the page's own code cannot be
// fetched for a while (every try fails), then can. The page says so, with a
// way to try again, and comes up by itself within 20 s, without a reload and
// with its entry module run once.
for (const [what, name, file] of [
  ["the screens' code", "screens", /\/assets\/mount-[^/]*\.js(\?.*)?$/],
  ["its entry script", "entry", /\/assets\/index-[^/]*\.js(\?.*)?$/],
  ["any script", "scripts", /\/assets\/[^/]*\.js(\?.*)?$/],
]) {
  test(`a phone whose first load cannot fetch ${what} for 3 s shows why and comes up by itself`, async () => {
    await world.server.startMatch("Ann", "Bob");
    const token = await world.server.scorerToken();
    const page = await world.page({ viewport: PHONE_VIEWPORT });
    let loads = 0;
    page.on("load", () => (loads += 1));
    const entries = [];
    page.on("requestfinished", (request) => {
      const { pathname, search } = new URL(request.url());
      if (/^\/assets\/index-[^/]*\.js$/.test(pathname)) entries.push(pathname + search);
    });
    let refused = 0;
    const opened = Date.now();
    const refusedUntil = opened + 3_000;
    await page.route(file, (route) => {
      if (Date.now() >= refusedUntil) return route.continue();
      refused += 1;
      return route.abort("internetdisconnected");
    });
    await page.goto(`${world.origin}/phone#token=${encodeURIComponent(token)}`);
    const failure = page.getByRole("alert").filter({ hasText: "The page did not load" });
    await failure.getByRole("button", { name: "Try again" }).waitFor();
    await screenshotAsIs(page, `first-load-failed-${name}`);
    await page.getByRole("region", { name: "Scoring control" }).waitFor({ timeout: 20_000 });
    assert.ok(Date.now() - opened < 20_000, `the scoring page came after ${Date.now() - opened} ms`);
    await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
    assert.equal(await failure.count(), 0);
    assert.ok(refused >= 1, "the file was refused");
    assert.equal(loads, 1, "the page was not reloaded");
    assert.equal(entries.length, 1, `the entry module was fetched and run once: ${entries.join(", ")}`);
    await page.close();
  });
}

/** Whether `locator` lies wholly inside the window and nothing covers its middle. */
function inView(locator) {
  return locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    if (box.top < 0 || box.left < 0 || box.bottom > window.innerHeight || box.right > window.innerWidth) return false;
    const found = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return found !== null && element.contains(found);
  });
}

test("a phone scrolled to its keypad sees that the connection is lost", async () => {
  await world.server.startMatch(LONG, "Bob", { startingScore: 501 });
  await world.server.action({ type: "release" });
  const phone = await world.phone(SMALL_PHONE);
  await takeControl(phone);
  const entry = phone.getByRole("region", { name: "Score entry" });
  await entry.locator(".keypad").evaluate((keypad) => keypad.scrollIntoView({ block: "start" }));
  assert.ok((await phone.evaluate(() => window.scrollY)) > 0, "the page is scrolled");
  const notice = phone.getByText("Connection lost. Scores are paused. Reconnecting automatically.");
  await withServerDown(async () => {
    await notice.waitFor();
    assert.equal(await inView(notice), true, "the connection notice is in view");
    // The keypad stays where the thumb is.
    assert.equal(await inView(entry.getByRole("button", { name: "Record bust" })), true, "Record bust is in view");
    await screenshotAsIs(phone, "phone-keypad-connection-lost");
  });
  await notice.waitFor({ state: "detached", timeout: 20_000 });
  await phone.close();
});

/** Holds this page's next action request until the returned function is called. */
async function holdNextAction(page) {
  let release;
  const released = new Promise((done) => {
    release = done;
  });
  let sent;
  const arrived = new Promise((done) => {
    sent = done;
  });
  await page.route(
    "**/api/action",
    async (route) => {
      sent();
      await released;
      await route.continue();
    },
    { times: 1 },
  );
  return { arrived, release };
}

test("two phones claiming control at once: the loser is told another phone took it, until the game moves on", async () => {
  await world.server.startMatch(LONG, "Bob", { startingScore: 501 });
  await world.server.action({ type: "release" });
  const winner = await world.phone();
  const loser = await world.phone();
  const claim = (page) =>
    page.getByRole("region", { name: "Scoring control" }).getByRole("button", { name: "Score on this device" });
  // The loser's claim leaves first but reaches the server after the winner's.
  const held = await holdNextAction(loser);
  await claim(loser).click();
  await held.arrived;
  await claim(winner).click();
  await winner.getByRole("region", { name: "Scoring control" }).getByText("Scoring on this device").waitFor();
  held.release();

  const control = loser.getByRole("region", { name: "Scoring control" });
  // Among the entry's notices, on screen, the control box lying below the entry.
  await loser
    .getByRole("region", { name: "Score entry" })
    .getByRole("alert")
    .getByText("Another phone took scoring control first.")
    .waitFor();
  await control.getByText("Another phone has control").waitFor();
  await control.getByText("Release scoring control on that phone, or take over on the desktop.").waitFor();
  for (const misleading of [
    "Phone scorer has control",
    "The match changed on another device",
    "Release scoring control on the desktop",
  ]) {
    assert.equal(await loser.getByText(misleading).count(), 0, misleading);
  }
  await screenshots(loser, "phone-claim-lost");

  // The next turn is news the message does not speak of.
  await winner.getByRole("textbox", { name: "Turn total" }).fill("60");
  await winner.getByRole("button", { name: "Record turn" }).click();
  await loser.getByText("Another phone took scoring control first.").waitFor({ state: "detached" });
  await winner.close();
  await loser.close();
});

/**
 * Holds each of this page's first `count` action requests, once sent, until
 * `meanwhile` (given the request's number from 1) has run: what another
 * device does between the page's press and the server's answer.
 */
async function actBehind(page, count, meanwhile) {
  let number = 0;
  await page.route("**/api/action", async (route) => {
    number += 1;
    if (number <= count) await meanwhile(number);
    await route.continue();
  });
}

/** The server's state once its revision passes `revision`. */
async function revisionAbove(revision) {
  const deadline = Date.now() + 8_000;
  for (;;) {
    const state = await world.server.api("/api/state");
    if (state.revision > revision || Date.now() > deadline) return state;
    await new Promise((done) => setTimeout(done, 50));
  }
}

test("the desk takes over from a phone scoring dart by dart: a dart landing first does not stop it, and when one does its reason stays until the desk acts", async () => {
  await world.server.startMatch("Ann", "Bob", { startingScore: 501 });
  await world.server.action({ type: "release" });
  const desktop = await world.desktop();
  const phone = await world.phone(SMALL_PHONE);
  await takeControl(phone);
  const entry = phone.getByRole("region", { name: "Score entry" });
  await entry.getByRole("button", { name: "Dart by dart" }).click();
  /** The phone's dart S20, once the server has it. */
  const dart = async () => {
    const { revision } = await world.server.api("/api/state");
    await entry.getByRole("button", { name: "Single 20", exact: true }).and(phone.locator(":enabled")).click();
    await revisionAbove(revision);
  };
  const control = desktop.getByRole("region", { name: "Scoring control" });
  const takeOver = control.getByRole("button", { name: "Take over scoring" });
  const stale = control.getByRole("alert").filter({ hasText: "The match changed on another device" });

  // The phone's dart reaches the server between the desk's press and its claim.
  await actBehind(desktop, 1, dart);
  await takeOver.click();
  await control.getByText("Scoring on this device").waitFor();
  assert.equal(await stale.count(), 0);
  let state = await world.server.api("/api/state");
  assert.equal(state.controller.name, "Desktop scorer");
  assert.deepEqual(state.game.pending, [{ segment: 20, multiplier: 1 }]);
  await desktop.unroute("**/api/action");

  // Back to the phone; now a dart lands before the claim and again before its second try.
  await world.server.action({ type: "release" });
  await takeControl(phone);
  await actBehind(desktop, 2, dart);
  await takeOver.click();
  await stale.waitFor();
  await control.getByText("Phone scorer has control").waitFor();
  await screenshots(desktop, "desk-take-over-refused");
  // The phone's next zivar end Ann's turn and start Bob's: the reason stays.
  await dart();
  await dart();
  const remaining = (name) => desktop.getByRole("article", { name: `${name} scoreboard` }).locator(".remaining");
  await remaining("Ann").filter({ hasText: /^441$/ }).waitFor();
  await remaining("Bob").filter({ hasText: /^461$/ }).waitFor();
  assert.equal(await stale.count(), 1, "the refusal is still shown");
  await desktop.unroute("**/api/action");
  await takeOver.click();
  await control.getByText("Scoring on this device").waitFor();
  await stale.waitFor({ state: "detached" });
  state = await world.server.api("/api/state");
  assert.equal(state.controller.name, "Desktop scorer");
  await desktop.close();
  await phone.close();
});

test("a phone's visit sent as the desktop takes over: the phone is told at its keypad that it was not recorded", async () => {
  await world.server.startMatch(LONG, "Bob", { startingScore: 501 });
  await world.server.action({ type: "release" });
  const desktop = await world.desktop();
  const phone = await world.phone(SMALL_PHONE);
  await takeControl(phone);
  const entry = phone.getByRole("region", { name: "Score entry" });
  const field = entry.getByRole("textbox", { name: "Turn total" });
  await field.fill("45");
  await entry.getByRole("button", { name: "Record turn" }).scrollIntoViewIfNeeded();
  const held = await holdNextAction(phone);
  await entry.getByRole("button", { name: "Record turn" }).click();
  await held.arrived;
  await takeControl(desktop);
  await phone.getByRole("region", { name: "Scoring control" }).getByText("Desktop scorer has control").waitFor();
  held.release();

  const told = entry.getByText("The desktop took scoring control. Your visit of 45 was not recorded.");
  await told.waitFor();
  assert.equal(await inView(told), true, "the message is in view beside the keypad");
  assert.equal(await field.inputValue(), "", "the refused total is not offered again");
  assert.equal(await phone.getByText("try again").count(), 0);
  await screenshotAsIs(phone, "phone-visit-lost-at-keypad");
  await screenshots(phone, "phone-visit-lost");
  assert.equal((await world.server.api("/api/state")).game.history.length, 0);

  // The desk's own visit moves the game on, and the message goes.
  await desktop.getByRole("textbox", { name: "Turn total" }).fill("100");
  await desktop.getByRole("button", { name: "Record turn" }).click();
  await told.waitFor({ state: "detached" });
  await desktop.close();
  await phone.close();
});

test("the focus goes to the control that matters after taking control, a winning checkout and starting a fixture game", async () => {
  await world.server.startMatch(LONG, "Bob", { startingScore: 301, legsToWin: 2 });
  await world.server.action({ type: "release" });
  const desktop = await world.desktop();
  const control = desktop.getByRole("region", { name: "Scoring control" });
  await control.getByRole("button", { name: "Score on this device" }).click();
  await desktop.waitForFunction(() => document.activeElement?.matches("input"));
  assert.equal(await focusedControl(desktop), "Turn total");

  for (const total of ["180", "60"]) {
    await desktop.keyboard.type(total);
    await desktop.keyboard.press("Enter");
    // The next turn's field is typed into once the answer has re-enabled it and given it the focus back.
    await desktop.waitForFunction(() => {
      const active = document.activeElement;
      return active instanceof HTMLInputElement && !active.disabled && active.value === "";
    });
  }
  await desktop.keyboard.type("121");
  await desktop.keyboard.press("Enter");
  await desktop.getByRole("dialog", { name: "Checkout zivar" }).getByRole("button", { name: "3 zivar" }).click();
  await desktop.getByRole("button", { name: "Start next leg" }).waitFor();
  await desktop.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await focusedControl(desktop), "Start next leg");
  await screenshots(desktop, "desk-leg-won-focus");
  await desktop.keyboard.press("Enter");
  await desktop.waitForFunction(() => document.activeElement?.matches("input:enabled"));
  assert.equal(await focusedControl(desktop), "Turn total");

  // A phone that takes control gets the entry panel, not the field that would raise its keyboard.
  await world.server.action({ type: "release" });
  const phone = await world.phone();
  await phone
    .getByRole("region", { name: "Scoring control" })
    .getByRole("button", { name: "Score on this device" })
    .click();
  await phone.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await focusedControl(phone), "Score entry");
  await phone.close();

  await world.server.action({
    type: "new_fixture",
    format: {
      id: randomUUID(),
      name: "League night",
      games: [SINGLES_301, SINGLES_301],
      singles_limit: 0,
      doubles_limit: 0,
    },
    teams: [
      { id: randomUUID(), name: LONG, players: [LONG, "Ann"] },
      { id: randomUUID(), name: "Tigers", players: ["Bob", "Cy"] },
    ],
    date: "2026-12-14",
  });
  await world.server.action({
    type: "fixture_lineup",
    index: 0,
    lineup: { players: [[LONG], ["Bob"]], starting_side: 0 },
  });
  await takeControl(desktop);
  await desktop.getByRole("button", { name: "Start game 1" }).click();
  await desktop.getByRole("heading", { name: "Game 1 · Singles", level: 1 }).waitFor();
  await desktop.waitForFunction(() => document.activeElement?.matches("input:enabled"));
  assert.equal(await focusedControl(desktop), "Turn total");
  await screenshots(desktop, "desk-fixture-game-started-focus");
  await desktop.close();
});

test("a leg won with the last dart tapped on a phone gives the focus to the way on", async () => {
  await world.server.startMatch(LONG, "Bob", { startingScore: 301, legsToWin: 2 });
  await world.server.action({
    type: "score",
    input: { type: "visit", score: 180, zivar_used: 3, checkout: false, bust: false },
  });
  await world.server.action({
    type: "score",
    input: { type: "visit", score: 0, zivar_used: 3, checkout: false, bust: false },
  });
  await world.server.action({ type: "release" });
  const phone = await world.phone();
  await takeControl(phone);
  const entry = phone.getByRole("region", { name: "Score entry" });
  await entry.getByRole("button", { name: "Dart by dart" }).click();
  // 121: treble 20, single 11, bull (a double), each key tapped.
  await entry.getByRole("group", { name: "Dart multiplier" }).getByRole("button", { name: "Treble" }).click();
  await entry.getByRole("button", { name: "Treble 20", exact: true }).click();
  await entry.getByRole("group", { name: "Dart multiplier" }).getByRole("button", { name: "Single" }).click();
  await entry.getByRole("button", { name: "Single 11", exact: true }).click();
  await entry.getByRole("button", { name: "Bull", exact: true }).click();
  await phone.getByRole("button", { name: "Start next leg" }).waitFor();
  await phone.waitForFunction(() => document.activeElement !== document.body, null, { timeout: 5000 });
  assert.equal(await focusedControl(phone), "Start next leg");
  await phone.close();
});
