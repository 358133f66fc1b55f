// The scoring screens as people handle them: the longest name the setup
// allows at desktop and phone sizes, a double tap on a control that
// replaces itself, keyboard-only scoring, errors and selections that must
// not outlive their place, and the keyboard focus around forms and questions
// that take a button's place.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  fixtureGameStarted,
  focusedControl,
  screenshot,
  settle,
  SINGLES_301,
  slowSaves,
  takeControl,
  World,
} from "./harness.mjs";

/** Forty letters and no space: the most the player field takes. */
const LONG = "Bartholomew".repeat(3) + "Tennyson1".slice(0, 7);

let world;
before(async () => {
  world = await World.open();
});
after(async () => {
  await world?.close();
});

/** Scores one visit as the test desk, which must hold scoring control. */
function visit(score, { checkout = false, zivar = 3 } = {}) {
  return world.server.action({
    type: "score",
    input: { type: "visit", score, zivar_used: zivar, checkout, bust: false },
  });
}

/** Plays a 301 leg through the API that the side at turn wins in its second visit. */
async function winLeg() {
  await visit(180);
  await visit(60);
  await visit(121, { checkout: true });
}

/** Fails when the page scrolls sideways or when a named button is covered by something else. */
async function assertFits(page, what, buttons = []) {
  const widths = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth,
    client: document.documentElement.clientWidth,
  }));
  assert.ok(
    widths.scroll <= widths.client,
    `${what}: the page is ${widths.scroll} px wide in a ${widths.client} px window`,
  );
  for (const button of buttons) {
    await button.scrollIntoViewIfNeeded();
    const hit = await button.evaluate((element) => {
      const box = element.getBoundingClientRect();
      const found = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return found !== null && element.contains(found);
    });
    assert.ok(hit, `${what}: ${await button.innerText()} is covered`);
  }
  await page.evaluate(() => window.scrollTo(0, 0));
}

function entryButtons(page, names) {
  const entry = page.getByRole("region", { name: "Score entry" });
  return names.map((name) => entry.getByRole("button", { name, exact: true }));
}

test("a 40-letter name wraps or is cut on every scoring screen, at desktop and phone sizes", async () => {
  assert.equal(LONG.length, 40);
  // Starting by the API gives the test desk scoring control.
  await world.server.startMatch(LONG, "Bob", { startingScore: 301, legsToWin: 2 });
  const desktop = await world.desktop();
  const phone = await world.phone();
  for (const page of [desktop, phone]) await page.getByRole("article", { name: `${LONG} scoreboard` }).waitFor();

  await assertFits(desktop, "desktop entry", entryButtons(desktop, ["Record turn", "Record bust", "7", "0", "180"]));
  await assertFits(phone, "phone entry", entryButtons(phone, ["Record turn", "Record bust", "7", "0"]));
  await screenshot(desktop, "long-name-entry");
  await screenshot(phone, "long-name-phone-entry");

  await winLeg();
  for (const page of [desktop, phone]) await page.getByText(`${LONG} wins the leg.`).waitFor();
  await assertFits(desktop, "desktop finish", entryButtons(desktop, ["Start next leg", "Undo"]));
  await assertFits(phone, "phone finish", entryButtons(phone, ["Start next leg", "Undo"]));
  await screenshot(desktop, "long-name-finish");

  await world.server.action({ type: "score", input: { type: "next_leg" } });
  await winLeg();
  await world.server.action({ type: "score", input: { type: "next_leg" } });
  await winLeg();
  await desktop.getByText("MATCH COMPLETE", { exact: true }).waitFor();
  await assertFits(
    desktop,
    "desktop match result",
    entryButtons(desktop, ["Correct result", "Rematch", "Back to home"]),
  );
  await assertFits(phone, "phone match result");
  await screenshot(desktop, "long-name-result");

  await desktop.getByRole("button", { name: "History", exact: true }).click();
  const record = desktop.locator(".record-button").filter({ hasText: LONG }).first();
  await record.click();
  await desktop.getByRole("region", { name: "Saved record details" }).getByText("Match result").waitFor();
  await assertFits(desktop, "desktop history", [record]);
  await screenshot(desktop, "long-name-history");

  await desktop.getByRole("button", { name: "Home", exact: true }).click();
  await desktop.getByRole("button", { name: "New match" }).first().click();
  await desktop.getByRole("combobox", { name: "Player 1" }).fill(LONG);
  await desktop.getByRole("combobox", { name: "Player 2" }).fill(LONG.toUpperCase());
  await desktop.getByRole("heading", { name: "Set up a match" }).click();
  await assertFits(desktop, "desktop setup", [desktop.getByRole("button", { name: "Back" })]);
  await screenshot(desktop, "long-name-setup");
  await desktop.getByRole("button", { name: "Back" }).click();
  await desktop.close();
  await phone.close();
});

test("a double tap on Start next leg does not press the keypad that takes its place", async () => {
  await world.server.startMatch("Ann", "Bob", { startingScore: 301, legsToWin: 2 });
  const phone = await world.phone();
  const entry = phone.getByRole("region", { name: "Score entry" });
  // Without scoring control every input of the panel is off, the mode switch too.
  await entry.getByRole("button", { name: "Dart by dart" }).waitFor();
  assert.equal(await entry.getByRole("button", { name: "Dart by dart" }).isDisabled(), true);
  await world.server.action({ type: "release" });
  await takeControl(phone);
  // Control shows as soon as its state arrives; the inputs open once the claim's answer is in too.
  await entry.getByRole("button", { name: "Dart by dart" }).and(phone.locator(":enabled")).waitFor();
  const field = entry.getByRole("textbox", { name: "Turn total" });
  for (const total of [180, 60]) {
    await field.fill(String(total));
    await entry.getByRole("button", { name: "Record turn" }).click();
    await field.and(phone.locator("[value='']")).waitFor();
  }
  await field.fill("121");
  await entry.getByRole("button", { name: "Confirm checkout" }).click();
  await phone.getByRole("dialog", { name: "Checkout zivar" }).getByRole("button", { name: "3 zivar" }).click();
  const next = entry.getByRole("button", { name: "Start next leg" });
  await next.waitFor();

  const box = await next.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await phone.mouse.click(x, y);
  await field.waitFor();
  const under = await phone.evaluate(
    ([px, py]) => document.elementFromPoint(px, py)?.closest("button")?.textContent ?? "",
    [x, y],
  );
  assert.notEqual(under, "", "a control of the new turn lies where Start next leg was");
  // The second touch of the same double tap.
  await phone.mouse.down({ clickCount: 2 });
  await phone.mouse.up({ clickCount: 2 });
  await phone.evaluate(() => new Promise((done) => setTimeout(done, 200)));
  assert.equal(await field.inputValue(), "");
  const state = await world.server.api("/api/state");
  assert.equal(state.game.history.length, 3);
  assert.equal(state.game.leg, 2);
  await phone.close();
});

test("a turn scored with the keyboard alone keeps the focus in the total field", async () => {
  await world.server.startMatch("Ann", "Bob", { startingScore: 301 });
  const desktop = await world.desktop();
  const entry = desktop.getByRole("region", { name: "Score entry" });
  await takeControl(desktop);
  const field = entry.getByRole("textbox", { name: "Turn total" });
  const focused = () => field.evaluate((element) => element === document.activeElement);
  await field.focus();
  for (const total of ["180", "60"]) {
    await desktop.keyboard.type(total);
    await desktop.keyboard.press("Enter");
    await field.and(desktop.locator("[value='']")).waitFor();
    await desktop.waitForFunction((element) => element === document.activeElement, await field.elementHandle());
  }
  // The checkout question: Escape returns to the field, the number of zivar is chosen by keyboard.
  await desktop.keyboard.type("121");
  await desktop.keyboard.press("Enter");
  const dialog = desktop.getByRole("dialog", { name: "Checkout zivar" });
  await dialog.waitFor();
  await desktop.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await focused(), true);
  assert.equal(await field.inputValue(), "121");
  await desktop.keyboard.press("Enter");
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "3 zivar" }).focus();
  await desktop.keyboard.press("Enter");
  await desktop.getByText("Ann wins the match.").waitFor();
  const state = await world.server.api("/api/state");
  assert.deepEqual(
    state.game.history.map((v) => [v.score, v.checkout]),
    [
      [180, false],
      [60, false],
      [121, true],
    ],
  );
  await desktop.close();
});

test("a refused correction is forgotten once its form is left, and a rematch starts clean", async () => {
  await world.server.startMatch("Ann", "Bob", { startingScore: 301 });
  await winLeg();
  const desktop = await world.desktop();
  await desktop.getByText("Ann wins the match.").waitFor();
  await desktop.getByRole("button", { name: "Correct result" }).click();
  const form = desktop.getByRole("form", { name: "Correct match result" });
  const legs = form.getByRole("spinbutton");
  await legs.nth(0).fill("1");
  await legs.nth(1).fill("1");
  await form.getByRole("button", { name: "Save result" }).click();
  const refusal = "One player must reach the legs target and the other must be below it.";
  await form.getByText(refusal).waitFor();
  // Beside the form only: the page's banner stands back.
  assert.equal(await desktop.getByText(refusal).count(), 1);
  await form.getByRole("button", { name: "Cancel" }).click();
  await form.waitFor({ state: "detached" });
  assert.equal(await desktop.getByText(refusal).count(), 0);
  await desktop.getByRole("button", { name: "Rematch" }).click();
  await desktop.getByRole("heading", { name: "Rematch" }).waitFor();
  assert.equal(await desktop.getByRole("alert").count(), 0);

  // Two names that differ only in case: the reason stays in view while the list of names is open.
  await desktop.getByRole("combobox", { name: "Player 2" }).fill("ann");
  await desktop.getByRole("listbox", { name: "Player 2 saved players" }).waitFor();
  const clash = desktop.getByRole("alert").filter({ hasText: "Choose different player names." });
  const visible = await clash.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const found = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return found !== null && element.contains(found);
  });
  assert.equal(visible, true, "the list of names covers the reason");
  await screenshot(desktop, "setup-name-clash");
  await desktop.getByRole("button", { name: "Back" }).click();
  await desktop.close();
});

test("Correct result with the keyboard alone: its form takes the focus and gives it back as it closes", async () => {
  await world.server.startMatch("Ann", "Bob", { startingScore: 301 });
  await winLeg();
  const desktop = await world.desktop();
  await desktop.getByText("Ann wins the match.").waitFor();
  const open = desktop.getByRole("button", { name: "Correct result" });
  const form = desktop.getByRole("form", { name: "Correct match result" });
  await open.focus();
  await desktop.keyboard.press("Enter");
  await form.waitFor();
  assert.equal(await focusedControl(desktop), "Legs");
  // Cancel, reached by Tab: Bob's legs, Save result, Cancel.
  await typeTabs(desktop, 3);
  assert.equal(await focusedControl(desktop), "Cancel");
  await desktop.keyboard.press("Enter");
  await form.waitFor({ state: "detached" });
  assert.equal(await focusedControl(desktop), "Correct result");
  // Saved with Enter in a field: Bob wins instead.
  await desktop.keyboard.press("Enter");
  await form.waitFor();
  await desktop.keyboard.press("Control+A");
  await desktop.keyboard.type("0");
  await desktop.keyboard.press("Tab");
  await desktop.keyboard.press("Control+A");
  await desktop.keyboard.type("1");
  await desktop.keyboard.press("Enter");
  await desktop.getByText("Bob wins the match.").waitFor();
  await open.and(desktop.locator(":focus")).waitFor();
  await desktop.close();
});

async function typeTabs(page, count) {
  for (let i = 0; i < count; i += 1) await page.keyboard.press("Tab");
}

test("History: choosing the shown record keeps it, and New match leaves no tab marked", async () => {
  const desktop = await world.desktop();
  await desktop.getByRole("button", { name: "History", exact: true }).click();
  const record = desktop.locator(".record-button").first();
  await record.click();
  const detail = desktop.getByRole("region", { name: "Saved record details" });
  const title = detail.getByRole("heading").first();
  await title.waitFor();
  const shown = await title.innerText();
  let reads = 0;
  desktop.on("request", (request) => {
    if (new URL(request.url()).pathname.startsWith("/api/admin/history/")) reads += 1;
  });
  await record.click();
  await desktop.evaluate(() => new Promise((done) => setTimeout(done, 300)));
  assert.equal(await detail.getByText("Loading saved record…").count(), 0);
  assert.equal(await title.innerText(), shown);
  assert.equal(reads, 0);

  const tabs = desktop.getByRole("navigation", { name: "Workspace" });
  assert.equal(await tabs.getByRole("button", { name: "History" }).getAttribute("aria-current"), "page");
  await desktop.getByRole("button", { name: "New match" }).click();
  await desktop.getByRole("heading", { name: "Set up a match" }).waitFor();
  assert.equal(await tabs.locator("[aria-current]").count(), 0);
  await desktop.getByRole("button", { name: "Back" }).click();
  await tabs
    .getByRole("button", { name: "History", exact: true })
    .and(desktop.locator("[aria-current='page']"))
    .waitFor();

  // The pairing hint names what asks on this system.
  await desktop.getByRole("button", { name: "Connect phone" }).click();
  const pairing = desktop.getByRole("dialog", { name: "Connect phone" });
  await pairing.getByText(/Allow Veltrano on private networks if the firewall asks\./).waitFor();
  await desktop.close();
});

test("the fixture wizard's replace question, kept with the keyboard, gives the focus back to Create fixture", async () => {
  await world.server.startMatch("Ann", "Bob");
  const desktop = await world.desktop();
  await desktop.getByRole("button", { name: "Home", exact: true }).click();
  await desktop.getByRole("button", { name: "New fixture" }).click();
  await desktop.getByRole("button", { name: "Continue" }).click();
  await desktop.getByRole("combobox", { name: "Home team name" }).fill("Lions");
  await desktop.getByRole("combobox", { name: "Away team name" }).fill("Tigers");
  await desktop.getByRole("button", { name: "Continue" }).click();
  const create = desktop.getByRole("button", { name: "Create fixture" });
  const question = desktop.getByRole("alertdialog", { name: "Replace current match or fixture?" });
  await create.focus();
  await desktop.keyboard.press("Enter");
  await question.waitFor();
  assert.equal(await focusedControl(desktop), "Keep current fixture");
  await desktop.keyboard.press("Enter");
  await question.waitFor({ state: "detached" });
  assert.equal(await focusedControl(desktop), "Create fixture");
  // Asked again, and answered the other way, all from the keyboard.
  await desktop.keyboard.press("Enter");
  await question.waitFor();
  await desktop.keyboard.press("Tab");
  await desktop.keyboard.press("Enter");
  await desktop.getByRole("region", { name: "Fixture sheet" }).waitFor();
  await desktop.close();
});

test("Un-start game with the keyboard gives the focus to the game's row in the fixture sheet", async () => {
  await fixtureGameStarted(world.server);
  const desktop = await world.desktop();
  await desktop.getByRole("button", { name: "Fixture", exact: true }).click();
  await takeControl(desktop);
  await desktop.getByRole("button", { name: "Un-start game" }).focus();
  await desktop.keyboard.press("Enter");
  await desktop.getByRole("button", { name: "Start game 1" }).waitFor();
  await desktop.getByRole("button", { name: "Edit lineup for game 1" }).and(desktop.locator(":focus")).waitFor();
  await desktop.close();
});

test("deleting a saved format or team with the keyboard leaves the focus on its save button", async () => {
  const desktop = await world.desktop();
  await desktop.getByRole("button", { name: "Home", exact: true }).click();
  await desktop.getByRole("button", { name: "New fixture" }).click();
  await desktop.getByLabel("Format name").fill("Tuesday league");
  const cases = [
    ["Save format", "Delete saved format", "Saved format deleted. This draft is unchanged."],
    ["Save team", "Delete saved team", "Saved team deleted."],
  ];
  for (const [save, remove, done] of cases) {
    if (save === "Save team") {
      await desktop.getByRole("button", { name: "Continue" }).click();
      await desktop.getByRole("combobox", { name: "Home team name" }).fill("Lions");
      await desktop.keyboard.press("Escape");
    }
    await desktop.getByRole("button", { name: save }).first().focus();
    await desktop.keyboard.press("Enter");
    await desktop.getByRole("button", { name: remove }).first().focus();
    await desktop.keyboard.press("Enter");
    await desktop.getByRole("status").filter({ hasText: done }).waitFor();
    await desktop
      .getByRole("button", { name: save })
      .first()
      .and(desktop.locator(":focus"))
      .waitFor()
      .catch(async () => assert.fail(`after ${remove} the focus is on ${await focusedControl(desktop)}`));
  }
  await desktop.close();
});

test("the fixture sheet keeps the keyboard on the control just used while its change is saved", async () => {
  await world.server.action({
    type: "new_fixture",
    format: {
      id: crypto.randomUUID(),
      name: "Quick night",
      games: [SINGLES_301, SINGLES_301, SINGLES_301],
      singles_limit: 0,
      doubles_limit: 0,
    },
    teams: [
      { id: crypto.randomUUID(), name: "Lions", players: ["Ann", "Bea"] },
      { id: crypto.randomUUID(), name: "Tigers", players: ["Dan", "Ed"] },
    ],
    date: "2026-12-14",
  });
  const desktop = await world.desktop();
  await desktop.getByRole("button", { name: "Fixture", exact: true }).click();
  const sheet = desktop.getByRole("region", { name: "Fixture sheet" });
  const lineup = sheet.getByRole("form", { name: "Game 1 lineup" });
  const saved = lineup.getByRole("status").filter({ hasText: "Changes saved automatically." });
  const focused = (control) => control.and(desktop.locator(":focus")).waitFor();
  // A player chosen with the arrow keys, then the next one after a Tab.
  await lineup.getByLabel("Lions player 1").focus();
  await desktop.keyboard.press("ArrowDown");
  await saved.waitFor();
  await focused(lineup.getByLabel("Lions player 1"));
  await desktop.keyboard.press("Tab");
  await desktop.keyboard.press("ArrowDown");
  await focused(lineup.getByLabel("Tigers player 1"));
  // Back in the control once the save is answered.
  const state = await world.server.api("/api/state");
  assert.deepEqual(state.fixture.lineups[0].players, [["Ann"], ["Dan"]]);
  // An order arrow and the overlay hold, pressed with Enter.
  // The game moved to the last place, where its down arrow is off: the keyboard is on its up arrow.
  await sheet.getByRole("button", { name: "Move game 2 down" }).focus();
  await desktop.keyboard.press("Enter");
  await focused(sheet.getByRole("button", { name: "Move game 3 up" }));
  await sheet.getByRole("button", { name: "Hold overlay" }).focus();
  await desktop.keyboard.press("Enter");
  await focused(sheet.getByRole("button", { name: "Continue live overlay" }));
  await desktop.keyboard.press("Enter");
  await focused(sheet.getByRole("button", { name: "Hold overlay" }));
  await desktop.close();
});

test("a fixture sheet's move arrow pressed again with Enter moves the same game on, its answers slow", async () => {
  // Games told apart by their starting score.
  const games = [301, 501, 701, 1001].map((starting_score) => ({ ...SINGLES_301, starting_score }));
  await world.server.action({
    type: "new_fixture",
    format: { id: crypto.randomUUID(), name: "Long night", games, singles_limit: 0, doubles_limit: 0 },
    teams: [
      { id: crypto.randomUUID(), name: "Lions", players: ["Ann", "Bea"] },
      { id: crypto.randomUUID(), name: "Tigers", players: ["Dan", "Ed"] },
    ],
    date: "2026-12-14",
  });
  const desktop = await world.desktop();
  await desktop.getByRole("button", { name: "Fixture", exact: true }).click();
  const sheet = desktop.getByRole("region", { name: "Fixture sheet" });
  const saves = await slowSaves(desktop, 0);
  await sheet.getByRole("button", { name: "Move game 3 up" }).focus();
  // Each Enter's answer is held until the sheet waits for it; then the
  // keyboard is on the arrow of the moved game's row, the other arrow where
  // the game reached the top.
  for (const [order, arrow] of [
    [[301, 701, 501, 1001], "Move game 2 up"],
    [[701, 301, 501, 1001], "Move game 1 down"],
    [[301, 701, 501, 1001], "Move game 2 down"],
  ]) {
    saves.hold();
    const answered = desktop.waitForResponse((response) => new URL(response.url()).pathname === "/api/action");
    await desktop.keyboard.press("Enter");
    await sheet.getByRole("button", { name: "Team rosters" }).and(desktop.locator(":disabled")).waitFor();
    saves.release();
    await (await answered).finished();
    const state = await world.server.api("/api/state");
    assert.deepEqual(
      state.fixture.format.games.map((game) => game.starting_score),
      order,
      `the games' order before the keyboard went to ${arrow}`,
    );
    await sheet
      .getByRole("button", { name: arrow })
      .and(desktop.locator(":focus"))
      .waitFor()
      .catch(async () => assert.fail(`the focus is on ${await focusedControl(desktop)}, not on ${arrow}`));
  }
  // A focus put elsewhere while the move is answered stays there.
  saves.hold();
  const answered = desktop.waitForResponse((response) => new URL(response.url()).pathname === "/api/action");
  await desktop.keyboard.press("Enter");
  const rosters = sheet.getByRole("button", { name: "Team rosters" });
  await rosters.and(desktop.locator(":disabled")).waitFor();
  const lastRow = sheet.getByRole("row").last();
  await lastRow.focus();
  saves.release();
  await (await answered).finished();
  await rosters.and(desktop.locator(":enabled")).waitFor();
  await settle(desktop);
  assert.ok(
    await lastRow.evaluate((row) => row === document.activeElement),
    `the focus went to ${await focusedControl(desktop)}`,
  );
  await desktop.close();
});
