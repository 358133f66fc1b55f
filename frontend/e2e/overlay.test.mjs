// The overlay page as OBS's browser source loads it: every graphic drawn from
// the real server's snapshots, a scored visit followed within a second, and
// a page that is transparent wherever no graphic is drawn.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { SHOTS, tokenOfLink, World } from "./harness.mjs";

const OVERLAY_VIEWPORT = { width: 1280, height: 720 };
const DESKTOP_ID = randomUUID();

let world;
let overlay;
before(async () => {
  world = await World.open();
  overlay = await world.page({ viewport: OVERLAY_VIEWPORT });
  const token = tokenOfLink(world.server.info.overlay_url);
  await overlay.goto(`${world.origin}/overlay#token=${encodeURIComponent(token)}`);
  await overlay.locator(".overlay-output[data-graphic]").waitFor();
});
after(async () => {
  await world?.close();
});

/** Sends one command as the desktop; resolves with the new snapshot. */
async function act(command) {
  const state = await world.server.api("/api/state");
  return world.server.api("/api/action", {
    id: randomUUID(),
    revision: state.revision,
    client_id: DESKTOP_ID,
    client_name: "Desktop",
    command,
  });
}

const graphic = () => overlay.locator(".overlay-output");

async function expectGraphic(mode, texts) {
  await overlay.locator(`.overlay-output[data-graphic="${mode}"]`).waitFor();
  for (const text of texts) await graphic().getByText(text, { exact: true }).first().waitFor();
}

/**
 * The alpha of the page's pixels at the given points of a screenshot taken
 * without the browser's own background, read back through a canvas.
 */
async function alphaAt(page, points) {
  const png = await page.screenshot({ omitBackground: true });
  return page.evaluate(
    async ({ data, points: at }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      return at.map(([x, y]) => context.getImageData(x, y, 1, 1).data[3]);
    },
    { data: png.toString("base64"), points },
  );
}

/** Saves the overlay over a checkerboard, as an operator would judge it. */
async function checkerShot(name) {
  if (SHOTS === "") return;
  mkdirSync(SHOTS, { recursive: true });
  const style = await overlay.addStyleTag({
    content:
      "html.overlay-page { background: repeating-conic-gradient(#9ca3af 0 25%, #e5e7eb 0 50%) 0 0 / 40px 40px !important; }",
  });
  await overlay.screenshot({ path: join(SHOTS, `overlay-${name}-1280x720.png`) });
  await style.evaluate((node) => node.remove());
}

test("an empty store shows the starting-soon card on a transparent page", async () => {
  await expectGraphic("starting_soon", ["STARTING SOON", "Waiting for a match"]);
  const [corner, edge] = await alphaAt(overlay, [
    [2, 2],
    [OVERLAY_VIEWPORT.width - 3, OVERLAY_VIEWPORT.height - 3],
  ]);
  assert.deepEqual([corner, edge], [0, 0], "the page around the graphic must be fully transparent");
  const [centre] = await alphaAt(overlay, [[OVERLAY_VIEWPORT.width / 2, OVERLAY_VIEWPORT.height / 2]]);
  assert.ok(centre > 200, `the card itself is drawn (alpha ${centre})`);
  await checkerShot("starting-soon");
  assert.deepEqual(overlay.errors, []);
});

test("the page is transparent from its first paint, before any of its code has arrived", async () => {
  // On a busy machine the screens can take seconds to arrive, and every
  // frame drawn meanwhile goes on air.
  const early = await world.page({ viewport: OVERLAY_VIEWPORT });
  await early.route(/\.js(\?|$)/, (route) => route.abort());
  const token = tokenOfLink(world.server.info.overlay_url);
  await early.goto(`${world.origin}/overlay#token=${encodeURIComponent(token)}`);
  await early.waitForFunction(
    () => document.styleSheets.length > 0 && document.documentElement.classList.contains("overlay-page"),
  );
  assert.equal(await early.locator(".overlay-output").count(), 0, "no screen has mounted");
  const alphas = await alphaAt(early, [
    [2, 2],
    [OVERLAY_VIEWPORT.width / 2, OVERLAY_VIEWPORT.height / 2],
    [OVERLAY_VIEWPORT.width - 3, OVERLAY_VIEWPORT.height - 3],
  ]);
  assert.deepEqual(alphas, [0, 0, 0], "the page must not cover the program before its graphic is drawn");
  await early.close();
});

test("a running match shows the scoreboard and follows a scored visit live", async (t) => {
  await act({
    type: "new_match",
    config: {
      players: ["Anna Longname-Fairweather", "Ben"],
      starting_score: 501,
      finish_rule: "double",
      sets_to_win: null,
      legs_to_win: 1,
      starting_player: 0,
    },
  });
  await act({ type: "claim", force: false });
  await expectGraphic("scoreboard", ["501 · FIRST TO 1 LEGS", "LEG 1"]);
  const score = graphic().locator(".graphic-row").first().locator(".graphic-score");
  await score.filter({ hasText: /^501$/ }).waitFor();

  // The event stream redraws the overlay without a reload. How fast is a
  // figure for the report, not a pass condition: a loaded machine may be slow.
  const sent = Date.now();
  await act({ type: "score", input: { type: "visit", score: 100, zivar_used: 3, checkout: false, bust: false } });
  await score.filter({ hasText: /^401$/ }).waitFor();
  t.diagnostic(`overlay followed the visit after ${Date.now() - sent} ms`);
  await graphic().getByText("3 zivar this leg", { exact: true }).waitFor();
  await graphic().getByText("3-dart avg 100.00", { exact: true }).waitFor();
  // The turn moved to Ben: his row is active and carries the marker.
  const rows = graphic().locator(".graphic-row");
  await rows.nth(1).and(overlay.locator(".active")).waitFor();
  assert.equal(await rows.nth(1).locator(".graphic-turn").textContent(), "›");

  const [corner] = await alphaAt(overlay, [[OVERLAY_VIEWPORT.width - 3, 3]]);
  assert.equal(corner, 0);
  const box = await graphic().locator(".broadcast-graphic").boundingBox();
  // Anchored at the bottom-left corner, 47 % of the page wide, 3.5 % margin.
  assert.ok(Math.abs(box.x - 0.035 * OVERLAY_VIEWPORT.width) < 2, `left edge ${box.x}`);
  assert.ok(Math.abs(box.width - 0.47 * OVERLAY_VIEWPORT.width) < 2, `width ${box.width}`);
  assert.ok(Math.abs(box.y + box.height - (OVERLAY_VIEWPORT.height - 0.035 * OVERLAY_VIEWPORT.width)) < 2);
  await checkerShot("scoreboard");
});

test("the operator's mode and size reach the overlay", async () => {
  const cases = [
    ["starting_soon", ["STARTING SOON", "Anna Longname-Fairweather vs Ben"]],
    ["between_games", ["BETWEEN GAMES", "501 · Double out · First to 1 leg"]],
    ["results", ["MATCH RESULT", "No completed match yet"]],
  ];
  for (const [mode, texts] of cases) {
    await act({ type: "set_overlay_mode", mode });
    await expectGraphic(mode, texts);
  }
  await act({ type: "set_overlay_mode", mode: "hidden" });
  await overlay.locator('.overlay-output[data-graphic="hidden"]:empty').waitFor();
  const alphas = await alphaAt(overlay, [
    [640, 360],
    [100, 650],
  ]);
  assert.deepEqual(alphas, [0, 0], "hidden draws nothing at all");

  await act({ type: "set_overlay_mode", mode: "scoreboard" });
  const board = graphic().locator(".broadcast-graphic");
  await board.waitFor();
  const full = await board.boundingBox();
  await act({ type: "set_overlay_size", size_percent: 50 });
  await overlay.waitForFunction(
    (width) => document.querySelector(".broadcast-graphic").getBoundingClientRect().width < width * 0.55,
    full.width,
  );
  const half = await board.boundingBox();
  assert.ok(Math.abs(half.width - full.width / 2) < 2, `half width ${half.width} of ${full.width}`);
  // Scaled from the bottom-left corner: that corner stays where it was.
  assert.ok(Math.abs(half.x - full.x) < 2 && Math.abs(half.y + half.height - (full.y + full.height)) < 2);
  await act({ type: "set_overlay_size", size_percent: 100 });
});

test("a finished match shows its result; a lost connection says so and keeps the graphic", async () => {
  await act({ type: "set_overlay_mode", mode: "auto" });
  // Anna stands at 401 with Ben to throw: Ben 60, Anna 140, Ben 0, Anna 140, Ben 0, Anna 121 out.
  for (const [score, checkout] of [[60], [140], [0], [140], [0], [121, true]]) {
    await act({
      type: "score",
      input: { type: "visit", score, zivar_used: 3, checkout: checkout === true, bust: false },
    });
  }
  await expectGraphic("results", [
    "MATCH RESULT",
    "Anna Longname-Fairweather wins",
    "Anna Longname-Fairweather vs Ben · 1 – 0 legs",
  ]);
  await checkerShot("result");

  await world.server.stop();
  await graphic().getByText("SCORE CONNECTION LOST", { exact: true }).waitFor();
  await graphic().getByText("Anna Longname-Fairweather wins", { exact: true }).waitFor();
  await checkerShot("connection-lost");
  assert.deepEqual(
    overlay.errors.filter((error) => !/Failed to load resource|ERR_CONNECTION_REFUSED|events/.test(error)),
    [],
  );
});

test("a fixture: live game with banner and caption, between games, held frame and results", async () => {
  await world.server.start(world.server.port);
  await graphic().getByText("SCORE CONNECTION LOST", { exact: true }).waitFor({ state: "detached" });
  const game = (kind) => ({
    kind,
    starting_score: 301,
    finish_rule: "double",
    legs_to_win: 1,
    sets_to_win: null,
    points: 1,
  });
  const team = (name, players) => ({ id: randomUUID(), name, players });
  await act({
    type: "new_fixture",
    format: {
      id: randomUUID(),
      name: "Winter league night",
      games: [game("singles"), game("doubles")],
      singles_limit: 0,
      doubles_limit: 0,
    },
    teams: [team("Harbour Arms", ["Anna", "Cleo"]), team("Mill Tavern", ["Ben", "Dev"])],
    date: "2026-12-13",
  });
  await act({ type: "fixture_lineup", index: 0, lineup: { players: [["Anna"], ["Ben"]], starting_side: 0 } });
  await act({
    type: "fixture_lineup",
    index: 1,
    lineup: {
      players: [
        ["Anna", "Cleo"],
        ["Ben", "Dev"],
      ],
      starting_side: 0,
    },
  });
  await act({ type: "start_fixture_game" });
  await act({ type: "claim", force: true });
  await expectGraphic("scoreboard", ["Harbour Arms", "0 – 0", "Mill Tavern", "GAME 1 · Anna throwing", "Anna vs Ben"]);
  await checkerShot("fixture-live");

  // Anna takes game 1 in three visits: 180, 81 and 40 out, Ben 0 between.
  for (const [score, checkout] of [[180], [0], [81], [0], [40, true]]) {
    await act({
      type: "score",
      input: { type: "visit", score, zivar_used: 3, checkout: checkout === true, bust: false },
    });
  }
  await expectGraphic("between_games", [
    "BETWEEN GAMES",
    "1 – 0",
    "Game 1: Anna wins · 1 – 0 legs",
    "Up next · Game 2 · doubles",
    "Anna & Cleo",
  ]);
  await checkerShot("fixture-between");

  await act({ type: "hold_fixture_overlay", hold: true });
  const started = await act({ type: "start_fixture_game" });
  assert.equal(started.fixture.completed.length, 1);
  assert.notEqual(started.game, null);
  // The held frame stays on air while the next game starts underneath: once
  // the overlay has drawn the snapshot with game 2 running, it still shows it.
  await overlay.waitForFunction(
    (revision) => Number(document.querySelector(".overlay-output")?.dataset.revision) >= revision,
    started.revision,
  );
  assert.equal(await graphic().getAttribute("data-graphic"), "between_games");
  await graphic().getByText("Game 1: Anna wins · 1 – 0 legs", { exact: true }).waitFor();

  await act({ type: "set_overlay_mode", mode: "results" });
  await expectGraphic("results", ["FIXTURE RESULTS", "Results so far", "1. Anna vs Ben", "1 – 0"]);
  await checkerShot("fixture-results");
  await act({ type: "set_overlay_mode", mode: "auto" });
  await expectGraphic("scoreboard", ["GAME 2 · Anna throwing", "Anna & Cleo vs Ben & Dev"]);
  assert.deepEqual(
    overlay.errors.filter((error) => !/Failed to load resource|ERR_CONNECTION_REFUSED|events/.test(error)),
    [],
  );
});
