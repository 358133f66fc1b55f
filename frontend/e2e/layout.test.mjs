// Layout on the screens a venue really has: phones of 360 × 640 and 390 × 844
// at the throw line, a phone at 200 % zoom, the desk at 1200 × 740, with
// names of forty letters where users type them (the scoring phone at every
// size is in phone-sizes.mjs). Every position is read with the page scrolled
// to its top.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
  DESKTOP_VIEWPORT,
  PHONE_VIEWPORT,
  SHOTS,
  SINGLES_301,
  outside,
  setFullScreen,
  settle,
  shot,
  World,
} from "./harness.mjs";
import { brokenWords } from "./words.mjs";

const SMALL_PHONE = { width: 360, height: 640 };
// A 390-px phone at 200 % zoom lays the page out in half its CSS pixels.
const ZOOMED_PHONE = { width: 195, height: 422 };
// Forty letters each, with and without breaks.
const LONG_TEAM = "Wolfeschlegelsteinhausenbergerdorffvoral";
const LONG_AWAY = "Sachsen-Coburg-Gotha-Hohenzollern-Sigmar";
const LONG_PLAYER = "Maximiliana Wolfeschlegelsteinhausenberg";
const NAMES = {
  short: {
    teams: ["Lions", "Tigers"],
    players: [
      ["Åsa", "Bea"],
      ["Tom", "Zoë"],
    ],
  },
  "40-letter": {
    teams: [LONG_TEAM, LONG_AWAY],
    players: [
      [LONG_PLAYER, "Bea"],
      [LONG_TEAM, "Zoë"],
    ],
  },
};

let world;
before(async () => {
  world = await World.open();
});
after(async () => {
  await world?.close();
});

/**
 * A new fixture of three games between the teams of `names`, the first of
 * `kind` (a doubles side's pair shows under its team's name), the others
 * singles; game 1 started when told.
 */
async function newFixture(names, { start = true, kind = "singles", startingSide = 0 } = {}) {
  const { teams, players } = NAMES[names];
  await world.server.action({
    type: "new_fixture",
    format: {
      id: randomUUID(),
      name: "Layout night",
      games: [{ ...SINGLES_301, kind }, SINGLES_301, SINGLES_301],
      singles_limit: 0,
      doubles_limit: 0,
    },
    teams: teams.map((name, side) => ({ id: randomUUID(), name, players: players[side] })),
    date: "2026-12-14",
  });
  if (!start) return;
  const lineup = kind === "doubles" ? players : players.map((side) => [side[0]]);
  await world.server.action({
    type: "fixture_lineup",
    index: 0,
    lineup: { players: lineup, starting_side: startingSide },
  });
  await world.server.action({ type: "start_fixture_game" });
}

/** A phone page that holds scoring control. */
async function scoringPhone(viewport) {
  await world.server.action({ type: "release" });
  const phone = await world.phone(viewport);
  const control = phone.getByRole("region", { name: "Scoring control" });
  await control.getByRole("button", { name: "Score on this device" }).click();
  await control.getByRole("button", { name: "Release scoring control" }).waitFor();
  return phone;
}

/** A new fixture's first game on a phone that holds scoring control, its entry panel ready. */
async function phoneAtNewGame(names, viewport, kind = "singles", startingSide = 0) {
  await newFixture(names, { kind, startingSide });
  const phone = await scoringPhone(viewport);
  const entry = phone.getByRole("region", { name: "Score entry" });
  await entry.getByRole("button", { name: "Record bust" }).and(phone.locator(":enabled")).waitFor();
  return { phone, entry };
}

/** The viewport rectangle of a locator with the page scrolled to its top. */
async function rectAtTop(locator) {
  await locator.page().evaluate(() => window.scrollTo(0, 0));
  return locator.evaluate((element) => {
    const { top, bottom, left, right, height } = element.getBoundingClientRect();
    return { top, bottom, left, right, height };
  });
}

test("a forty-letter one-word name is cut with “…” on its line, never broken inside, in Recent turns, History's list and the match summary", async () => {
  // The away side's player is the forty letters of LONG_TEAM, with no break.
  const { phone, entry } = await phoneAtNewGame("40-letter", SMALL_PHONE);
  const total = entry.getByRole("textbox", { name: "Turn total" });
  for (const score of [60, 45]) {
    await total.fill(String(score));
    await entry.getByRole("button", { name: "Record turn" }).click();
    await total.and(phone.locator("[value='']")).waitFor();
  }
  const turns = phone.getByRole("region", { name: "Recent turns" });
  await turns.getByText("45", { exact: true }).waitFor();
  for (const viewport of [SMALL_PHONE, PHONE_VIEWPORT]) {
    await phone.setViewportSize(viewport);
    await settle(phone);
    await turns.scrollIntoViewIfNeeded();
    if (SHOTS !== "")
      await turns.screenshot({ path: join(SHOTS, `layout-recent-turns-${viewport.width}x${viewport.height}.png`) });
    assert.deepEqual(await brokenWords(turns), [], `Recent turns at ${viewport.width}×${viewport.height}`);
    assert.deepEqual(await outside(turns), [], `Recent turns at ${viewport.width}×${viewport.height}`);
    // The whole name stays at hand as the hover text.
    assert.equal(await turns.getByTitle(LONG_TEAM, { exact: true }).count(), 1);
  }
  await phone.close();

  const desktop = await world.desktop(DESKTOP_VIEWPORT);
  await desktop.getByRole("button", { name: "History", exact: true }).click();
  const list = desktop.getByRole("region", { name: "Saved matches and fixtures" });
  const title = `${LONG_TEAM} vs ${LONG_AWAY}`;
  await list.getByRole("button", { name: title }).first().waitFor();
  for (const viewport of [DESKTOP_VIEWPORT, { width: 1000, height: 740 }, PHONE_VIEWPORT]) {
    await desktop.setViewportSize(viewport);
    await settle(desktop);
    if (SHOTS !== "")
      await list.screenshot({ path: join(SHOTS, `layout-history-list-${viewport.width}x${viewport.height}.png`) });
    assert.deepEqual(await brokenWords(list), [], `History's list at ${viewport.width}×${viewport.height}`);
    assert.deepEqual(await outside(list), [], `History's list at ${viewport.width}×${viewport.height}`);
  }

  // The match setup's summary names the players as they are typed.
  await desktop.setViewportSize(DESKTOP_VIEWPORT);
  await desktop.getByRole("button", { name: "Home", exact: true }).click();
  await desktop.getByRole("button", { name: "New match" }).first().click();
  await desktop.getByRole("combobox", { name: "Player 1" }).fill(LONG_TEAM);
  await desktop.getByRole("combobox", { name: "Player 2" }).fill("Bob");
  const summary = desktop.getByRole("region", { name: "Match summary" });
  await summary.getByText(`${LONG_TEAM} throws first`).waitFor();
  for (const viewport of [DESKTOP_VIEWPORT, { width: 1000, height: 740 }, PHONE_VIEWPORT]) {
    await desktop.setViewportSize(viewport);
    await settle(desktop);
    if (SHOTS !== "")
      await summary.screenshot({ path: join(SHOTS, `layout-setup-summary-${viewport.width}x${viewport.height}.png`) });
    assert.deepEqual(await brokenWords(summary), [], `the match summary at ${viewport.width}×${viewport.height}`);
    assert.deepEqual(await outside(summary), [], `the match summary at ${viewport.width}×${viewport.height}`);
  }
  await desktop.close();
});

test("at 1200 × 740 the desk's Record bust and Record turn are inside the window at game start", async () => {
  for (const names of Object.keys(NAMES)) {
    for (const kind of ["fixture game", "single match"]) {
      if (kind === "fixture game") await newFixture(names);
      else await world.server.startMatch(...NAMES[names].teams, { startingScore: 501 });
      const desktop = await world.desktop(DESKTOP_VIEWPORT);
      const control = desktop.getByRole("region", { name: "Scoring control" });
      const take = control.getByRole("button", { name: /Score on this device|Take over scoring/ });
      if (await take.count()) await take.click();
      await control.getByRole("button", { name: "Release scoring control" }).waitFor();
      for (const name of ["Record bust", "Record turn"]) {
        const rect = await rectAtTop(desktop.getByRole("button", { name }));
        assert.ok(
          rect.bottom <= DESKTOP_VIEWPORT.height,
          `${kind}, ${names} names: ${name} ends at ${rect.bottom} of ${DESKTOP_VIEWPORT.height}`,
        );
      }
      await desktop.close();
    }
  }
});

/** Chooses the forty-letter players of game 1 in `editor`, waiting for each save. */
async function chooseLongLineup(editor) {
  const { teams, players } = NAMES["40-letter"];
  for (const side of [0, 1]) {
    await editor.getByLabel(`${teams[side]} player 1`).selectOption(players[side][0]);
    await editor.getByRole("status").filter({ hasText: "Changes saved automatically." }).waitFor();
  }
}

test("lineup controls with forty-letter names fit the phone's next-game dialog and the desk's game inspector", async () => {
  await newFixture("40-letter", { start: false });
  const phone = await scoringPhone(SMALL_PHONE);
  await phone.getByRole("button", { name: "Set up game 1" }).click();
  const dialog = phone.getByRole("dialog", { name: "Next game · 1" });
  await chooseLongLineup(dialog.getByRole("form", { name: "Game 1 lineup" }));
  for (const viewport of [SMALL_PHONE, PHONE_VIEWPORT]) {
    await phone.setViewportSize(viewport);
    await settle(phone);
    await shot(phone, "layout-next-game-dialog");
    assert.deepEqual(
      await outside(dialog.locator(".modal-body")),
      [],
      `next-game dialog at ${viewport.width}×${viewport.height}`,
    );
  }
  await phone.close();

  const desktop = await world.desktop(DESKTOP_VIEWPORT);
  const inspector = desktop.getByRole("complementary", { name: "Game 1 details" });
  for (const viewport of [DESKTOP_VIEWPORT, { width: 1000, height: 740 }]) {
    await desktop.setViewportSize(viewport);
    await settle(desktop);
    await inspector.scrollIntoViewIfNeeded();
    if (SHOTS !== "")
      await inspector.screenshot({
        path: join(SHOTS, `layout-game-inspector-${viewport.width}x${viewport.height}.png`),
      });
    assert.deepEqual(await outside(inspector), [], `game inspector at ${viewport.width}×${viewport.height}`);
  }
  await desktop.close();
});

/** Plays the game on the board to its end from the test's own desk: the side that throws first wins 301 in three visits. */
async function winGameOnBoard() {
  await world.server.action({ type: "claim", force: true });
  for (const [score, checkout] of [
    [180, false],
    [0, false],
    [60, false],
    [0, false],
    [61, true],
  ]) {
    await world.server.action({ type: "score", input: { type: "visit", score, zivar_used: 3, checkout, bust: false } });
  }
}

test("the desk's fixture sheet never breaks its labels inside a word once a forty-letter team has won", async () => {
  await newFixture("40-letter");
  await winGameOnBoard();
  const desktop = await world.desktop(DESKTOP_VIEWPORT);
  const sheet = desktop.getByRole("region", { name: "Fixture sheet" });
  await sheet
    .getByRole("row", { name: /1\. Singles/ })
    .getByText(`${LONG_TEAM} +1`)
    .waitFor();
  const table = sheet.getByRole("table", { name: "Ordered fixture games" });
  for (const viewport of [DESKTOP_VIEWPORT, { width: 1000, height: 740 }, { width: 820, height: 740 }]) {
    await desktop.setViewportSize(viewport);
    await settle(desktop);
    await table.scrollIntoViewIfNeeded();
    if (SHOTS !== "")
      await sheet.screenshot({ path: join(SHOTS, `layout-fixture-sheet-${viewport.width}x${viewport.height}.png`) });
    // Names are cut with “…”; no word of the sheet breaks.
    assert.deepEqual(await brokenWords(table), [], `fixture sheet at ${viewport.width}×${viewport.height}`);
  }
  await desktop.close();
});

/**
 * What a narrow page does wrong: a horizontal scroll, a word split over
 * lines (names aside), a button whose label does not fit it, a name cut to
 * fewer than `nameWidth` pixels, or cut at all when `whole`.
 */
async function reflowFaults(page, { whole, nameWidth }) {
  const split = await brokenWords(
    page.locator(".app-shell"),
    ".long-text, .side-name, .score-team, .entry-heading h2, .entry-thrower",
  );
  const faults = split.map((word) => `“${word}” is split over lines`);
  const cut = await page.evaluate(
    ({ whole, nameWidth }) => {
      const found = [];
      const root = document.documentElement;
      if (root.scrollWidth > root.clientWidth)
        found.push(`the page scrolls sideways to ${root.scrollWidth} of ${root.clientWidth}`);
      const visible = (element) => element.getClientRects().length > 0 && !element.closest(".visually-hidden");
      for (const button of document.querySelectorAll(".app-shell button")) {
        // The first throw's choices are names: checked with the names below.
        if (!visible(button) || button.closest(".first-throw")) continue;
        if (button.scrollWidth > button.clientWidth + 1)
          found.push(`the button “${button.textContent}” holds ${button.scrollWidth} px in ${button.clientWidth}`);
      }
      for (const name of document.querySelectorAll(
        ".side-name, .score-team, .entry-heading h2, .entry-thrower, .first-throw button",
      )) {
        if (name.scrollWidth <= name.clientWidth + 1) continue;
        if (whole || name.clientWidth < nameWidth)
          found.push(`the name “${name.textContent}” is cut to ${name.clientWidth} px`);
      }
      return found;
    },
    { whole, nameWidth },
  );
  return [...faults, ...cut];
}

test("at 200 % zoom on a 390-px phone the scoring screen reflows as at 320 px: whole scores, readable names and buttons", async () => {
  for (const names of Object.keys(NAMES)) {
    const { phone, entry } = await phoneAtNewGame(names, ZOOMED_PHONE);
    for (const viewport of [ZOOMED_PHONE, { width: 320, height: 568 }]) {
      await phone.setViewportSize(viewport);
      for (const layout of ["normal", "full screen"]) {
        await setFullScreen(phone, layout === "full screen");
        for (const mode of ["Turn total", "Dart by dart"]) {
          await entry.getByRole("button", { name: mode }).click();
          await settle(phone);
          const where = `${names} names, ${viewport.width}×${viewport.height}, ${layout}, ${mode}`;
          if (names === "40-letter" && viewport === ZOOMED_PHONE)
            await shot(
              phone,
              `layout-zoomed-${layout.replace(" ", "-")}-${mode === "Turn total" ? "total" : "darts"}`,
              { fullPage: true },
            );
          assert.deepEqual(await reflowFaults(phone, { whole: names === "short", nameWidth: 60 }), [], where);
        }
        await entry.getByRole("button", { name: "Turn total" }).click();
      }
      await setFullScreen(phone, false);
    }
    await phone.close();
  }
});

test("the fixture wizard's steps read as plain labels, not as buttons", async () => {
  const desktop = await world.desktop(DESKTOP_VIEWPORT);
  await desktop.getByRole("button", { name: "Home", exact: true }).click();
  await desktop.getByRole("button", { name: "New fixture" }).first().click();
  await desktop.getByRole("heading", { name: "Set up a fixture" }).waitFor();
  const steps = desktop.getByRole("list", { name: "Steps" }).getByRole("listitem");
  assert.deepEqual(await steps.allTextContents(), ["1. Format", "2. Teams", "3. Review"]);
  await shot(desktop, "layout-wizard-steps");
  for (const step of await steps.all()) {
    // A control here has a frame: a border, a filled background or a pointer.
    const look = await step.evaluate((element) => {
      const style = getComputedStyle(element);
      return { border: style.borderTopWidth, background: style.backgroundColor, cursor: style.cursor };
    });
    assert.deepEqual(look, { border: "0px", background: "rgba(0, 0, 0, 0)", cursor: "auto" }, await step.textContent());
  }
  await desktop
    .getByRole("listitem")
    .filter({ hasText: "1. Format" })
    .and(desktop.locator("[aria-current='step']"))
    .waitFor();
  await desktop.close();
});
