// Names where a finished fixture shows them: the finish panel's result line,
// the desk's fixture sheet and the phone's list of results, with a forty-letter
// name of one word, on the desk, on a phone and at 200 % zoom. A name is shown
// whole or cut with "…" (the whole name then as hover text), never broken
// inside a word.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { DESKTOP_VIEWPORT, PHONE_VIEWPORT, SHOTS, SINGLES_301, World } from "./harness.mjs";
import { brokenWords, cutWithoutHoverText } from "./words.mjs";

const LONG_NAME = "Wolfeschlegelsteinhausenbergerdorffvoral";
const TEAMS = [
  { name: "Harbour Flights", players: ["Hal Jensen", LONG_NAME] },
  { name: "Northside Arrows", players: ["Eli Navarro", "Bea Lindqvist"] },
];
// Who plays each game; the home side throws first and wins both.
const LINEUPS = [
  [["Hal Jensen"], ["Eli Navarro"]],
  [[LONG_NAME], ["Bea Lindqvist"]],
];
// 200 % zoom lays a page out in half its CSS pixels.
const zoomed = ({ width, height }) => ({ width: width / 2, height: height / 2 });

let world;
before(async () => {
  world = await World.open();
  await world.server.action({
    type: "new_fixture",
    format: {
      id: randomUUID(),
      name: "Names night",
      games: [SINGLES_301, SINGLES_301],
      singles_limit: 0,
      doubles_limit: 0,
    },
    teams: TEAMS.map(({ name, players }) => ({ id: randomUUID(), name, players })),
    date: "2026-12-14",
  });
  for (const [index, players] of LINEUPS.entries()) {
    await world.server.action({ type: "fixture_lineup", index, lineup: { players, starting_side: 0 } });
    await world.server.action({ type: "start_fixture_game" });
    await world.server.action({ type: "claim", force: true });
    for (const [score, checkout] of [
      [180, false],
      [0, false],
      [60, false],
      [0, false],
      [61, true],
    ]) {
      const input = { type: "visit", score, zivar_used: 3, checkout, bust: false };
      await world.server.action({ type: "score", input });
    }
  }
});
after(async () => {
  await world?.close();
});

/** Waits two frames so a resize is laid out. */
function settle(page) {
  return page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

/**
 * What is wrong with the names in `region`, each fault said with `where`:
 * words broken over lines, and cut texts without the whole as hover text.
 */
async function nameFaults(region, where) {
  const broken = (await brokenWords(region)).map((word) => `${where}: “${word}” is broken over lines`);
  const cut = (await cutWithoutHoverText(region)).map((text) => `${where}: “${text}” is cut without a hover text`);
  return [...broken, ...cut];
}

/** The result line's name: whether it is whole and its type's size. */
function resultName(line) {
  return line.evaluate((element) => {
    const cut = [...element.querySelectorAll("*")].some((child) => child.scrollWidth > child.clientWidth + 1);
    return { whole: !cut && element.scrollWidth <= element.clientWidth + 1, size: getComputedStyle(element).fontSize };
  });
}

async function shot(page, region, name) {
  if (SHOTS === "") return;
  mkdirSync(SHOTS, { recursive: true });
  const { width, height } = page.viewportSize();
  await region.screenshot({ path: join(SHOTS, `names-${name}-${width}x${height}.png`) });
}

test("a forty-letter name is whole or cut with “…” on the desk: the result line and the fixture sheet", async () => {
  const desk = await world.desktop();
  const panel = desk.locator(".finish-panel");
  const line = panel.locator(".finish-line");
  await line.filter({ hasText: "wins the match." }).waitFor();
  const sheet = desk.getByRole("region", { name: "Fixture sheet" });
  await sheet.getByRole("table", { name: "Ordered fixture games" }).getByText("Bea Lindqvist").waitFor();
  const faults = [];
  for (const viewport of [DESKTOP_VIEWPORT, PHONE_VIEWPORT, zoomed(DESKTOP_VIEWPORT)]) {
    await desk.setViewportSize(viewport);
    await settle(desk);
    const at = `at ${viewport.width}×${viewport.height}`;
    await line.scrollIntoViewIfNeeded();
    await shot(desk, panel, "desk-finish");
    faults.push(...(await nameFaults(panel, `the finish panel ${at}`)));
    if (viewport === DESKTOP_VIEWPORT) {
      const name = await resultName(line);
      if (!name.whole) faults.push(`the result line ${at}: the name is cut (type of ${name.size})`);
    }
    await sheet.scrollIntoViewIfNeeded();
    await shot(desk, sheet, "desk-sheet");
    faults.push(...(await nameFaults(sheet, `the fixture sheet ${at}`)));
  }
  await desk.close();
  assert.deepEqual(faults, []);
});

test("a forty-letter name is whole or cut with “…” on a phone: the result line and the fixture results", async () => {
  const phone = await world.phone();
  const panel = phone.locator(".finish-panel");
  const line = panel.locator(".finish-line");
  await line.filter({ hasText: "wins the match." }).waitFor();
  const results = phone.getByRole("region", { name: "Fixture results" });
  await results.getByText("Bea Lindqvist").waitFor();
  const faults = [];
  for (const viewport of [PHONE_VIEWPORT, zoomed(PHONE_VIEWPORT), { width: 320, height: 568 }, DESKTOP_VIEWPORT]) {
    await phone.setViewportSize(viewport);
    await settle(phone);
    const at = `at ${viewport.width}×${viewport.height}`;
    await line.scrollIntoViewIfNeeded();
    await shot(phone, panel, "phone-finish");
    faults.push(...(await nameFaults(panel, `the finish panel ${at}`)));
    await results.scrollIntoViewIfNeeded();
    await shot(phone, results, "phone-results");
    faults.push(...(await nameFaults(results, `the fixture results ${at}`)));
  }
  await phone.close();
  assert.deepEqual(faults, []);
});
