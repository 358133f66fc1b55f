// A whole league night in real Chromium against the real server: the wizard
// with a saved format and saved teams, lineups under appearance limits,
// reordering, rosters, games played from the desktop and from a paired
// phone, and the fixture card exported as a PDF.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { cspViolations, screenshot, World } from "./harness.mjs";

// Names that must survive every screen unchanged and unescaped.
const HOME = "Lions & <Co> #1";
const AWAY = "Tigers “Østerbro”";
const HOME_PLAYERS = ["Ann", "Bea", "Cat"];
const AWAY_PLAYERS = ["Dan", "Ed", "Zoë <b>", "Wolfeschlegelsteinhausenbergerdorffvoral"];

let world;
let desktop;
before(async () => {
  world = await World.open();
  desktop = await world.desktop();
});
after(async () => {
  await world?.close();
});

async function enterTotal(page, total, checkoutZivar) {
  const entry = page.getByRole("region", { name: "Score entry" });
  await entry.getByRole("textbox", { name: "Turn total" }).fill(String(total));
  await entry.getByRole("button", { name: checkoutZivar ? "Confirm checkout" : "Record turn" }).click();
  if (checkoutZivar) {
    await page
      .getByRole("dialog", { name: "Checkout zivar" })
      .getByRole("button", { name: `${checkoutZivar} zivar` })
      .click();
  } else {
    await entry.getByRole("textbox", { name: "Turn total" }).and(page.locator("[value='']")).waitFor();
  }
}

/** A 301 leg won by the side that throws first: 180, 60, then a 121 checkout. */
async function playShortGame(page) {
  await enterTotal(page, 180);
  await enterTotal(page, 60);
  await enterTotal(page, 121, 3);
}

async function state() {
  return world.server.api("/api/state");
}

test("the wizard creates a fixture with a saved format and saved teams", async () => {
  await desktop.getByRole("button", { name: "New fixture" }).first().click();
  await desktop.getByRole("heading", { name: "Set up a fixture" }).waitFor();
  // The defaults: six singles then two doubles.
  await desktop.getByRole("region", { name: "Singles group 1" }).getByText("Games 1–6").waitFor();
  await desktop.getByRole("region", { name: "Doubles group 2" }).getByText("Games 7–8").waitFor();
  await desktop.getByText("8 games in total").waitFor();
  await screenshot(desktop, "fixture-wizard-format");

  // Two singles and one doubles game, 301, first to one leg.
  await desktop.getByRole("spinbutton", { name: "Singles games in group 1" }).fill("2");
  for (const group of [1, 2]) {
    await desktop.getByLabel(`Group ${group} starting score`).selectOption("301");
    await desktop.getByRole("spinbutton", { name: `Group ${group} legs to win` }).fill("1");
  }
  await desktop.getByRole("spinbutton", { name: "Doubles games in group 2" }).fill("1");
  await desktop.getByText("3 games in total").waitFor();
  await desktop.getByLabel("Format name").fill("Quick night & <b>");
  await desktop.getByRole("button", { name: "Save format" }).click();
  await desktop.getByRole("status").filter({ hasText: "Format saved." }).waitFor();
  await desktop.getByRole("button", { name: "Update saved format" }).waitFor();
  let saved = await state();
  assert.equal(saved.formats.length, 1);
  assert.equal(saved.formats[0].name, "Quick night & <b>");
  assert.equal(saved.formats[0].games.length, 3);

  // Start again from the defaults and load the saved format.
  await desktop.getByRole("button", { name: "Back" }).click();
  await desktop.getByRole("button", { name: "New fixture" }).first().click();
  await desktop.getByText("8 games in total").waitFor();
  await desktop.getByRole("button", { name: "Load saved format" }).click();
  await desktop
    .getByRole("region", { name: "Saved formats" })
    .getByRole("button", { name: /Quick night & <b>/ })
    .click();
  await desktop.getByText("3 games in total").waitFor();
  await desktop.getByRole("button", { name: "Update saved format" }).waitFor();
  await desktop.getByRole("button", { name: "Continue" }).click();

  // Teams: a clash first, then two teams, the home one saved.
  await desktop.getByRole("combobox", { name: "Home team name" }).fill("Lions");
  await desktop.getByRole("combobox", { name: "Away team name" }).fill("lions ");
  await desktop.getByRole("alert").filter({ hasText: "Choose two different teams." }).waitFor();
  assert.equal(await desktop.getByRole("button", { name: "Continue" }).isDisabled(), true);
  await desktop.getByRole("combobox", { name: "Home team name" }).fill(HOME);
  await desktop.getByRole("combobox", { name: "Away team name" }).fill(AWAY);
  await desktop.getByRole("textbox", { name: "Home team players" }).fill("Ann\nann");
  await desktop.getByRole("alert").filter({ hasText: "List each player only once in their team." }).waitFor();
  await desktop.getByRole("textbox", { name: "Home team players" }).fill(HOME_PLAYERS.join("\n"));
  await desktop.getByRole("textbox", { name: "Away team players" }).fill(AWAY_PLAYERS.join("\n"));
  await desktop.getByText("3 of 10 players").first().waitFor();
  await desktop.getByRole("region", { name: "Home team" }).getByRole("button", { name: "Save team" }).click();
  await desktop
    .getByRole("status")
    .filter({ hasText: `${HOME} saved.` })
    .waitFor();
  await desktop.getByRole("region", { name: "Home team" }).getByRole("button", { name: "Update saved team" }).waitFor();
  await screenshot(desktop, "fixture-wizard-teams");
  await desktop.getByRole("button", { name: "Continue" }).click();

  // Review.
  await desktop.getByRole("heading", { name: `${HOME} vs ${AWAY}` }).waitFor();
  await desktop.getByText("Quick night & <b> · 3 games · 3 points available").waitFor();
  await desktop.getByText("2 singles games").waitFor();
  await screenshot(desktop, "fixture-wizard-review");
  await desktop.getByRole("button", { name: "Create fixture" }).click();
  await desktop.getByRole("region", { name: "Fixture sheet" }).waitFor();

  saved = await state();
  assert.deepEqual(
    saved.fixture.teams.map((t) => t.name),
    [HOME, AWAY],
  );
  assert.deepEqual(saved.fixture.teams[1].players, AWAY_PLAYERS);
  assert.deepEqual(
    saved.teams.map((t) => t.name),
    [HOME],
  );
  assert.equal(saved.fixture.format.games.length, 3);
  assert.match(saved.fixture.date, /^\d{4}-\d{2}-\d{2}$/);
});

test("lineups respect the appearance limit, games move and rosters save by themselves", async () => {
  const sheet = desktop.getByRole("region", { name: "Fixture sheet" });
  const editor = sheet.getByRole("form", { name: "Game 1 lineup" });
  await editor.getByLabel(`${HOME} player 1`).selectOption("Ann");
  await editor.getByRole("status").filter({ hasText: "Changes saved automatically." }).waitFor();
  await editor.getByLabel(`${AWAY} player 1`).selectOption("Dan");
  await sheet
    .getByRole("row", { name: /1\. Singles/ })
    .getByText("Ready")
    .waitFor();

  // With a singles limit of one, Ann is not offered for game 2's home side,
  // but she is for the doubles game.
  await sheet.getByRole("button", { name: "Edit lineup for game 2" }).click();
  const second = sheet.getByRole("form", { name: "Game 2 lineup" });
  const offered = await second.getByLabel(`${HOME} player 1`).locator("option").allTextContents();
  assert.deepEqual(offered, ["Choose later", "Bea", "Cat"]);
  await sheet.getByRole("button", { name: "Edit lineup for game 3" }).click();
  const doubles = sheet.getByRole("form", { name: "Game 3 lineup" });
  assert.deepEqual(await doubles.getByLabel(`${HOME} player 1`).locator("option").allTextContents(), [
    "Choose later",
    "Ann",
    "Bea",
    "Cat",
  ]);
  assert.equal(await doubles.getByLabel(`${HOME} player 2`).isDisabled(), true);
  await doubles.getByText("You can start this game after the preceding game finishes.").waitFor();

  // Game 3 moves up to second place and its selection follows it.
  await sheet.getByRole("button", { name: "Move game 1 up" }).isDisabled();
  assert.equal(await sheet.getByRole("button", { name: "Move game 1 up" }).isDisabled(), true);
  assert.equal(await sheet.getByRole("button", { name: "Move game 3 down" }).isDisabled(), true);
  await sheet.getByRole("button", { name: "Move game 3 up" }).click();
  await sheet.getByRole("form", { name: "Game 2 lineup" }).getByLabel(`${HOME} player 2`).waitFor();
  let saved = await state();
  assert.deepEqual(
    saved.fixture.format.games.map((g) => g.kind),
    ["singles", "doubles", "singles"],
  );
  await sheet.getByRole("button", { name: "Move game 2 down" }).click();
  await sheet.getByRole("form", { name: "Game 3 lineup" }).getByLabel(`${HOME} player 2`).waitFor();

  // Rosters: a new player saves after a pause; removing Ann is refused.
  await sheet.getByRole("button", { name: "Team rosters" }).click();
  const dialog = desktop.getByRole("dialog", { name: "Edit fixture rosters" });
  await dialog.getByRole("textbox", { name: `${HOME} roster` }).fill([...HOME_PLAYERS, "Gus"].join("\n"));
  await dialog.getByRole("status").filter({ hasText: "Roster changes save automatically." }).waitFor();
  saved = await state();
  assert.deepEqual(saved.fixture.teams[0].players, [...HOME_PLAYERS, "Gus"]);
  await dialog.getByRole("textbox", { name: `${HOME} roster` }).fill(["Bea", "Cat", "Gus"].join("\n"));
  await dialog.getByText("Changes not saved. Fix the roster or try again with Done.").waitFor();
  await dialog
    .getByRole("alert")
    .filter({ hasText: "Keep players already assigned to games in the roster." })
    .waitFor();
  await dialog.getByRole("button", { name: "Discard unsaved changes" }).click();
  await dialog.waitFor({ state: "detached" });
  saved = await state();
  assert.deepEqual(saved.fixture.teams[0].players, [...HOME_PLAYERS, "Gus"]);
  await screenshot(desktop, "fixture-workspace-sheet");
});

test("game 1 is played on the desktop and game 2 set up and played on a phone", async () => {
  const sheet = desktop.getByRole("region", { name: "Fixture sheet" });
  await sheet.getByRole("button", { name: "Edit lineup for game 1" }).click();
  await sheet.getByRole("button", { name: "Start game 1" }).click();
  await desktop.getByRole("heading", { name: "Game 1 · Singles", level: 1 }).waitFor();
  await desktop.getByRole("group", { name: "Current game first throw" }).waitFor();
  await desktop.getByRole("button", { name: "Un-start game" }).waitFor();
  await playShortGame(desktop);
  await desktop.getByRole("region", { name: "Fixture score" }).getByText(`${HOME} 1 – 0 ${AWAY}`).waitFor();
  await sheet
    .getByRole("row", { name: /1\. Singles/ })
    .getByText(`${HOME} +1`)
    .waitFor();
  await screenshot(desktop, "fixture-workspace-finished-game");

  // The desktop hands scoring control over to the phone.
  await desktop
    .getByRole("region", { name: "Scoring control" })
    .getByRole("button", { name: "Release scoring control" })
    .click();
  const phone = await world.phone();
  await phone.getByRole("region", { name: "Fixture score" }).getByText(`${HOME} 1 – 0 ${AWAY}`).waitFor();
  await phone
    .getByRole("region", { name: "Scoring control" })
    .getByRole("button", { name: "Score on this device" })
    .click();
  await phone
    .getByRole("region", { name: "Scoring control" })
    .getByRole("button", { name: "Release scoring control" })
    .waitFor();
  await phone.getByRole("button", { name: "Set up next game" }).click();
  const next = phone.getByRole("dialog", { name: "Next game · 2" });
  await next.getByLabel(`${HOME} player 1`).selectOption("Bea");
  await next.getByRole("status").filter({ hasText: "Changes saved automatically." }).waitFor();
  await next.getByLabel(`${AWAY} player 1`).selectOption("Zoë <b>");
  await next.getByRole("status").filter({ hasText: "Changes saved automatically." }).waitFor();
  await next.getByRole("group", { name: "First throw" }).getByRole("button", { name: AWAY }).click();
  await next.getByRole("button", { name: "Start game 2" }).and(phone.locator(":enabled")).waitFor();
  await screenshot(phone, "fixture-phone-next-game");
  await next.getByRole("button", { name: "Start game 2" }).click();
  await next.waitFor({ state: "detached" });
  await phone.getByRole("heading", { name: "Game 2 · Singles", level: 1 }).waitFor();
  await playShortGame(phone);
  await phone.getByRole("region", { name: "Fixture score" }).getByText(`${HOME} 1 – 1 ${AWAY}`).waitFor();
  await phone.getByRole("region", { name: "Fixture games" }).getByText(`${AWAY} +1`).waitFor();
  await screenshot(phone, "fixture-phone");
  await desktop.getByRole("region", { name: "Fixture score" }).getByText(`${HOME} 1 – 1 ${AWAY}`).waitFor();
  const saved = await state();
  assert.deepEqual(saved.fixture.lineups[1].players, [["Bea"], ["Zoë <b>"]]);
  assert.equal(saved.game.winner, 1);
  await phone
    .getByRole("region", { name: "Scoring control" })
    .getByRole("button", { name: "Release scoring control" })
    .click();
  await phone
    .getByRole("region", { name: "Scoring control" })
    .getByRole("button", { name: "Score on this device" })
    .waitFor();
});

test("the doubles game finishes the fixture and its card exports as a PDF", async () => {
  const sheet = desktop.getByRole("region", { name: "Fixture sheet" });
  const editor = sheet.getByRole("form", { name: "Game 3 lineup" });
  await editor.getByLabel(`${HOME} player 1`).selectOption("Ann");
  await editor.getByRole("status").filter({ hasText: "Changes saved automatically." }).waitFor();
  await editor.getByLabel(`${HOME} player 2`).selectOption("Gus");
  await editor.getByRole("status").filter({ hasText: "Changes saved automatically." }).waitFor();
  await editor.getByLabel(`${AWAY} player 1`).selectOption("Dan");
  await editor.getByRole("status").filter({ hasText: "Changes saved automatically." }).waitFor();
  await editor.getByLabel(`${AWAY} player 2`).selectOption("Ed");
  await editor.getByRole("button", { name: "Start game 3" }).and(desktop.locator(":enabled")).waitFor();
  await editor.getByRole("button", { name: "Start game 3" }).click();
  await desktop.getByRole("heading", { name: "Game 3 · Doubles", level: 1 }).waitFor();
  const control = desktop.getByRole("region", { name: "Scoring control" });
  const take = control.getByRole("button", { name: /Score on this device|Take over scoring/ });
  if (await take.count()) await take.click();
  await control.getByRole("button", { name: "Release scoring control" }).waitFor();
  await playShortGame(desktop);
  await desktop.getByRole("region", { name: "Fixture score" }).getByText(`${HOME} wins the fixture`).waitFor();
  await sheet.getByRole("heading", { name: "Fixture results" }).waitFor();
  await screenshot(desktop, "fixture-workspace-complete");
  // The card is exported in later steps of this test.
  await desktop.getByRole("button", { name: "Show fixture card" }).click();
  await exportCard();

  // The saved fixture offers its card in History too.
  await desktop.getByRole("button", { name: "History", exact: true }).click();
  await desktop
    .getByRole("region", { name: "Saved matches and fixtures" })
    .getByRole("button", { name: new RegExp(`${HOME} vs`) })
    .click();
  await desktop.getByRole("button", { name: "Show fixture card" }).click();
  await desktop
    .getByRole("dialog", { name: "Fixture card" })
    .getByRole("img", { name: "Fixture card page 1 of 1" })
    .waitFor();
  await desktop.getByRole("button", { name: "Close fixture card" }).click();
});

async function exportCard() {
  // The desktop window's save dialog: it keeps what it was given and answers
  // as the test says (true saved, false cancelled).
  await desktop.evaluate(() => {
    window.__savedPdfs = [];
    window.__testNative = async (command, args) => {
      if (command !== "save_fixture_card_pdf") throw `${command} is not available in this test.`;
      window.__savedPdfs.push({ filename: args.filename, pdf: args.pdf });
      return window.__saveDialogAnswer ?? true;
    };
  });
  const dialog = desktop.getByRole("dialog", { name: "Fixture card" });
  const page = dialog.getByRole("img", { name: /Fixture card page 1 of \d+/ });
  await page.waitFor();
  assert.match(
    await page
      .locator("text")
      .allTextContents()
      .then((t) => t.join("\n")),
    /Lions & <Co> #1/,
  );
  await screenshot(desktop, "fixture-card");
  await dialog.getByRole("button", { name: "Export PDF" }).click();
  await dialog.getByText("PDF saved.").waitFor();
  const saved = await desktop.evaluate(() => window.__savedPdfs.at(-1));
  assert.match(saved.filename, /^Fixture card \d{4}-\d{2}-\d{2} Lions & -Co- #1 vs Tigers “Østerbro”\.pdf$/);
  const dir = mkdtempSync(join(tmpdir(), "veltrano-card-"));
  try {
    const file = join(dir, "card.pdf");
    writeFileSync(file, Buffer.from(saved.pdf));
    const info = execFileSync("pdfinfo", [file], { encoding: "utf8", timeout: 10_000 });
    assert.match(info, /^Pages:\s+1$/m);
    assert.match(info, /^Title:\s+Lions & <Co> #1 vs Tigers “Østerbro” · \d{4}-\d{2}-\d{2}$/m);
    assert.match(info, /^Creator:\s+Veltrano$/m);
    assert.match(info, /^Subject:\s+Fixture results, player 100\+ turns and checkouts above 100$/m);
    assert.match(info, /^Page size:\s+841\.89 x 595\.28 pts/m);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  await desktop.evaluate(() => {
    window.__saveDialogAnswer = false;
  });
  await dialog.getByRole("button", { name: "Export PDF" }).click();
  await dialog.getByText("Export cancelled.").waitFor();
  await dialog.getByRole("button", { name: "Close fixture card" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(await cspViolations(desktop), []);
  // The refusals this file provokes on purpose are logged as failed requests.
  assert.deepEqual(
    desktop.errors.filter((e) => !/status of 400/.test(e)),
    [],
  );
}

test("in a plain browser the card's PDF is downloaded", async () => {
  const page = await world.page();
  await page.goto(`${world.origin}/#token=${encodeURIComponent(world.server.info.admin_token)}`);
  await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
  await page.getByRole("button", { name: "Show fixture card" }).click();
  const dialog = page.getByRole("dialog", { name: "Fixture card" });
  const download = page.waitForEvent("download");
  await dialog.getByRole("button", { name: "Export PDF" }).click();
  const file = await download;
  assert.match(file.suggestedFilename(), /^Fixture card .* vs Tigers “Østerbro”\.pdf$/);
  await dialog.getByText("PDF downloaded.").waitFor();
  const info = execFileSync("pdfinfo", [await file.path()], { encoding: "utf8", timeout: 10_000 });
  assert.match(info, /^Pages:\s+1$/m);
  assert.match(info, /^Creator:\s+Veltrano$/m);
  assert.deepEqual(await cspViolations(page), []);
});
