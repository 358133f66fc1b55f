// The finish panel on the scoring phone at every phone size, upright and
// sideways, with a forty-letter one-word name on each side: after a won leg,
// a won fixture game and a won match, nothing runs past the screen, no text
// runs out of its box, and a name too long for its line is cut with "…",
// its whole as hover text.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, test } from "node:test";
import { setFullScreen, settle, shot, SINGLES_301, takeControl, World } from "./harness.mjs";
import { pageWiderThanScreen, textsOutOfBox } from "./fits.mjs";
import { PHONE_SIZES } from "./phone-sizes.mjs";
import { brokenWords, cutWithoutHoverText } from "./words.mjs";

// Forty letters each, one without a break and one whose breaks are hyphens.
const HOME = "Wolfeschlegelsteinhausenbergerdorffvoral";
const AWAY = "Sachsen-Coburg-Gotha-Hohenzollern-Sigmar";

let world;

/** The desk wins the leg on the board for `side` by turn totals, the other side scoring nothing. */
async function winLeg(side) {
  for (;;) {
    const { game } = await world.server.api("/api/state");
    if (game.leg_winner !== null) return;
    const left = game.scores[game.turn];
    const checkout = game.turn === side && left <= 170;
    const score = game.turn !== side ? 0 : checkout ? left : 180;
    await world.server.action({
      type: "score",
      input: { type: "visit", score, zivar_used: 3, checkout, bust: false },
    });
  }
}

/** The desk plays on the board with control, then hands control to whoever takes it. */
async function asDesk(play) {
  await world.server.action({ type: "claim", force: true });
  await play();
  await world.server.action({ type: "release" });
}

// Each finish state the phone shows, and what sets the board to it.
const FINISHES = [
  [
    "a won leg",
    "Start next leg",
    async () => {
      await world.server.startMatch(HOME, AWAY, { legsToWin: 2 });
      await asDesk(() => winLeg(0));
    },
  ],
  [
    "a won match of two legs",
    "Start a rematch from the desktop when you’re ready.",
    async () => {
      await world.server.startMatch(HOME, AWAY, { legsToWin: 2 });
      await asDesk(async () => {
        await winLeg(0);
        await world.server.action({ type: "score", input: { type: "next_leg" } });
        await winLeg(0);
      });
    },
  ],
  [
    "a won fixture game",
    "Set up next game",
    () =>
      asDesk(async () => {
        await world.server.action({
          type: "new_fixture",
          format: {
            id: randomUUID(),
            name: "Narrow night",
            games: [SINGLES_301, SINGLES_301],
            singles_limit: 0,
            doubles_limit: 0,
          },
          teams: [
            { id: randomUUID(), name: HOME, players: [HOME, "Bea"] },
            { id: randomUUID(), name: AWAY, players: [AWAY, "Dan"] },
          ],
          date: "2026-12-16",
        });
        await world.server.action({
          type: "fixture_lineup",
          index: 0,
          lineup: { players: [[HOME], [AWAY]], starting_side: 0 },
        });
        await world.server.action({ type: "start_fixture_game" });
        await winLeg(0);
      }),
  ],
];

/** What is wrong with the finish panel of `phone` at its present size, each fault said with `where`. */
async function finishFaults(phone, where) {
  const panel = phone.locator(".finish-panel");
  const entry = phone.getByRole("region", { name: "Score entry" });
  const faults = [];
  const wide = await pageWiderThanScreen(phone);
  if (wide !== null) faults.push(`${where}: ${wide}`);
  for (const fault of await textsOutOfBox(entry)) faults.push(`${where}: ${fault}`);
  for (const text of await cutWithoutHoverText(panel)) faults.push(`${where}: “${text}” is cut without hover text`);
  for (const word of await brokenWords(panel)) faults.push(`${where}: “${word}” is broken over lines`);
  // Every line of the panel keeps inside the entry panel's box.
  const spill = await panel.evaluate((root) => {
    const box = root.closest("section").getBoundingClientRect();
    return (
      [...root.querySelectorAll("*")]
        .filter((element) => element.getClientRects().length > 0)
        .map((element) => ({ element, rect: element.getBoundingClientRect() }))
        .filter(({ rect }) => rect.width > 0 && (rect.left < box.left - 0.5 || rect.right > box.right + 0.5))
        // The outermost of those only: what it holds goes with it.
        .filter(({ element }, _, all) => !all.some((other) => other.element.contains(element.parentElement)))
        .map(
          ({ element, rect }) =>
            `${element.tagName.toLowerCase()} “${element.textContent.slice(0, 30)}” at ${Math.round(rect.left)}–${Math.round(rect.right)} of ${Math.round(box.left)}–${Math.round(box.right)}`,
        )
    );
  });
  for (const fault of spill) faults.push(`${where}: ${fault} runs past the entry panel`);
  return faults;
}

/** The tests of one file: the phone upright or `sideways`. */
export function finishNarrowTests(sideways) {
  before(async () => {
    world = await World.open();
  });
  after(async () => {
    await world?.close();
  });
  const sizes = PHONE_SIZES.filter(({ width, height }) => width > height === sideways).map(({ width, height }) => ({
    width,
    height,
  }));
  for (const [finish, way, setUp] of FINISHES) {
    test(`after ${finish} the finish panel keeps inside the screen at every phone size ${sideways ? "sideways" : "upright"}, with forty-letter names cut with “…” and whole as hover text`, async () => {
      await setUp();
      const phone = await world.phone(sizes[0]);
      await takeControl(phone);
      const panel = phone.locator(".finish-panel");
      await panel.getByText(way, { exact: true }).waitFor();
      // The winner's whole name is the result line's hover text.
      assert.equal(await panel.locator(".finish-line [title]").getAttribute("title"), HOME, finish);
      const folded = panel.getByText(/^All \d+ leg results$/);
      const faults = [];
      for (const layout of ["normal", "full screen"]) {
        await setFullScreen(phone, layout !== "normal");
        for (const unfolded of (await folded.count()) > 0 ? [false, true] : [false]) {
          if (unfolded) await folded.click();
          for (const viewport of sizes) {
            await phone.setViewportSize(viewport);
            await settle(phone);
            const where = `${finish}, ${viewport.width}×${viewport.height}, ${layout}${unfolded ? ", every leg shown" : ""}`;
            faults.push(...(await finishFaults(phone, where)));
            if (layout === "normal" && !unfolded && viewport === sizes[0]) {
              await shot(phone, `finish-narrow-${finish.replaceAll(" ", "-")}`, { fullPage: true });
            }
          }
          if (unfolded) await folded.click();
        }
        await setFullScreen(phone, false);
      }
      await phone.close();
      assert.deepEqual(faults, []);
    });
  }
}
