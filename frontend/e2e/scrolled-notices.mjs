// A phone scoring a fixture game, upright and sideways, at every phone size:
// the claim's answer is cut after the server applied it, and its alert
// shows among the entry's notices, on screen, without the page moving. A
// dart's answer is then cut with the next dart held: its notices show whole
// over no key of the entry, wherever the page is scrolled, coming in at the
// page's top or with the keys scrolled to the screen's top, and never
// scroll the page.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, test } from "node:test";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { keysUnderNotices, retryAnswered, settle, SHOTS, SINGLES_301, World } from "./harness.mjs";
import { boxAt as at, textsOutOfBox } from "./fits.mjs";
import { PHONE_SIZES } from "./phone-sizes.mjs";

/** Saves the page as it is scrolled now as NAME-WxH.png into the screenshot folder, when one is set. */
async function picture(page, name) {
  if (SHOTS === "") return;
  mkdirSync(SHOTS, { recursive: true });
  const { width, height } = page.viewportSize();
  await page.screenshot({ path: join(SHOTS, `${name}-${width}x${height}.png`) });
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/**
 * The page as it is now: its scroll, how far it can scroll, the notices'
 * layer, and each notice button with whether a tap at its centre reaches
 * it; and whether the layer holds all it shows.
 */
function noticesNow(page) {
  return page.evaluate(() => {
    const layer = document.querySelector("section[aria-label='Score entry'] .entry-notices");
    const box = (element) => {
      const { top, bottom, left, right } = element.getBoundingClientRect();
      return { top, bottom, left, right };
    };
    const buttons = [...layer.querySelectorAll("button")].map((button) => {
      const rect = box(button);
      const hit = document.elementFromPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
      return { name: button.textContent.trim(), ...rect, reached: hit !== null && button.contains(hit) };
    });
    return {
      scrollY: window.scrollY,
      end: document.documentElement.scrollHeight - document.documentElement.clientHeight,
      layer: box(layer),
      count: layer.children.length,
      buttons,
      whole: layer.scrollHeight <= layer.clientHeight + 1,
    };
  });
}

/**
 * Checks the `count` notices as the page shows them now against `viewport`:
 * whole on screen, over no key of the entry where it shows, their texts
 * inside their boxes, every notice button reachable. Answers the page as it
 * was.
 */
async function expectNoticesClear(page, viewport, where, count = 2) {
  const now = await noticesNow(page);
  const onScreen = (box) =>
    box.top >= -0.5 && box.bottom <= viewport.height + 0.5 && box.left >= -0.5 && box.right <= viewport.width + 0.5;
  assert.equal(now.count, count, `${where}: the notices shown`);
  assert.deepEqual(await keysUnderNotices(page), [], `${where}: the notices at ${at(now.layer)} lie over keys`);
  assert.ok(onScreen(now.layer), `${where}: the notices lie at ${at(now.layer)}`);
  assert.deepEqual(await textsOutOfBox(page.locator(".entry-notices")), [], where);
  assert.ok(now.whole, `${where}: the notices have no room to show whole`);
  for (const button of now.buttons) {
    assert.ok(onScreen(button) && button.reached, `${where}: “${button.name}” at ${at(button)} cannot be tapped`);
  }
  return now;
}

/**
 * The phone sizes of one orientation, half of them (`half` 0 or 1) for a
 * file, a few to a test: a file's tests share one time-out.
 */
function sizeGroups(sideways, half) {
  const sizes = PHONE_SIZES.filter(({ width, height }) => width > height === sideways).map(({ width, height }) => ({
    width,
    height,
  }));
  const middle = Math.ceil(sizes.length / 2);
  const mine = half === 0 ? sizes.slice(0, middle) : sizes.slice(middle);
  const groups = [];
  for (let i = 0; i < mine.length; i += 3) groups.push(mine.slice(i, i + 3));
  return groups;
}

/** The tests of one file: the phone upright or `sideways`, at half the sizes of that orientation. */
export function scrolledNoticeTests(sideways, half) {
  let world;
  before(async () => {
    world = await World.open();
    await world.server.action({
      type: "new_fixture",
      format: {
        id: randomUUID(),
        name: "Notices night",
        games: [SINGLES_301, SINGLES_301],
        singles_limit: 0,
        doubles_limit: 0,
      },
      teams: [
        { id: randomUUID(), name: "Harbour Flights", players: ["Hal Jensen", "Bea Lindqvist"] },
        { id: randomUUID(), name: "Northside Arrows", players: ["Eli Navarro", "Cai Moreno"] },
      ],
      date: "2026-12-16",
    });
    await world.server.action({
      type: "fixture_lineup",
      index: 0,
      lineup: { players: [["Hal Jensen"], ["Eli Navarro"]], starting_side: 0 },
    });
    await world.server.action({ type: "start_fixture_game" });
  });
  after(async () => {
    await world?.close();
  });

  for (const sizes of sizeGroups(sideways, half)) {
    const named = sizes.map(({ width, height }) => `${width}×${height}`).join(", ");
    test(`a phone ${sideways ? "sideways" : "upright"} whose claim's answer is cut shows its alert without moving the page, and its dart notices then lie over no key wherever the page is scrolled, at ${named}`, async () => {
      const phone = await world.phone(sizes[0]);
      const control = phone.getByRole("region", { name: "Scoring control" });
      const entry = phone.getByRole("region", { name: "Score entry" });
      const claim = control.getByRole("button", { name: "Score on this device" });
      // Every save takes 300 ms. "claim": the next answer is lost after the
      // server applied it; "dart": the next save is lost on its way.
      let cut = null;
      await phone.route("**/api/action", async (route) => {
        const how = cut;
        cut = null;
        await sleep(300);
        if (how === "claim") await route.fetch();
        if (how !== null) return route.abort("connectionreset");
        return route.continue();
      });
      for (const viewport of sizes) {
        const where = `${viewport.width}×${viewport.height}`;
        // The desk hands control out again.
        await world.server.action({ type: "claim", force: true });
        await world.server.action({ type: "release" });
        await claim.and(phone.locator(":enabled")).waitFor();
        await phone.setViewportSize(viewport);
        await settle(phone);
        // On a short screen the scorer scrolls a little down to tap it.
        await phone.evaluate(() => window.scrollTo(0, 0));

        cut = "claim";
        // The scorer's tap on the box below the entry, wherever it lies: no scroll of the test's.
        await claim.dispatchEvent("click");
        // The alert shows among the entry's notices, the control box being out of view.
        const retryClaim = entry.getByRole("alert").getByRole("button", { name: "Retry same action" });
        await retryClaim.waitFor();
        await control.getByText("Scoring on this device").waitFor();
        await sleep(300);
        await expectNoticesClear(phone, viewport, `${where}, the claim's alert`, 1);
        assert.equal(await control.getByRole("alert").count(), 0, `${where}: the alert shows twice`);
        await retryAnswered(phone, retryClaim);
        await retryClaim.waitFor({ state: "detached" });
        await sleep(300);
        const left = await phone.evaluate(() => window.scrollY);
        assert.equal(left, 0, `${where}: the claim's alert came and went and left the page scrolled ${left} px`);

        if ((await entry.getByRole("button", { name: "Dart by dart", pressed: true }).count()) === 0) {
          await entry.getByRole("button", { name: "Dart by dart" }).click();
        }
        const retryDart = entry.getByRole("alert").getByRole("button", { name: "Retry same action" });
        const notSent = entry.getByRole("status").filter({ hasText: "Not sent" });
        // The notices come in with the page where the claim left it, then
        // with the keys at the screen's top.
        for (const [round, scroll] of [
          ["at the page's top", () => {}],
          [
            "with the keys at the screen's top",
            // Upright, the top of the screen the page scrolls under: the foot of the scores pinned there.
            () =>
              phone.evaluate(() => {
                const scores = document.querySelector(".scoreboard");
                const top = getComputedStyle(scores).position === "sticky" ? scores.getBoundingClientRect().bottom : 0;
                const keys = document.querySelector(".dart-numbers").getBoundingClientRect().top;
                window.scrollTo(0, window.scrollY + keys - top);
              }),
          ],
        ]) {
          await scroll();
          await settle(phone);
          const from = await phone.evaluate(() => window.scrollY);
          // A miss goes and its save is lost; 19, tapped meanwhile, is held.
          cut = "dart";
          await entry.getByRole("button", { name: "Miss", exact: true }).click();
          await sleep(100);
          await entry.getByRole("button", { name: "Single 19", exact: true }).click();
          await retryDart.waitFor();
          await notSent.waitFor();
          await sleep(300);
          const shown = await expectNoticesClear(phone, viewport, `${where}, coming in ${round}`);
          assert.equal(shown.scrollY, from, `${where}: the notices scrolled the page from ${from}`);
          await picture(phone, `notices-scrolled-${round.replaceAll(" ", "-").replaceAll("'", "")}`);
          // The scorer scrolls the page, top to foot, a quarter at a time.
          for (const y of [0, 1, 2, 3, 4].map((quarter) => Math.round((shown.end * quarter) / 4))) {
            await phone.evaluate((y) => window.scrollTo(0, y), y);
            await settle(phone);
            const now = await expectNoticesClear(phone, viewport, `${where}, ${round}, scrolled to ${y}`);
            assert.equal(
              now.scrollY,
              y,
              `${where}, ${round}: the page was scrolled to ${y} and moved to ${now.scrollY}`,
            );
          }
          await phone.evaluate(() => window.scrollTo(0, 0));
          await settle(phone);
          const revision = (await world.server.api("/api/state")).revision;
          await retryAnswered(phone, retryDart);
          await retryDart.waitFor({ state: "detached" });
          // The retried miss is saved before the next one goes.
          for (let waited = 0; (await world.server.api("/api/state")).revision === revision; waited += 100) {
            assert.ok(waited < 10_000, `${where}, ${round}: the retried miss was not saved`);
            await sleep(100);
          }
          await notSent.getByRole("button", { name: "Clear", exact: true }).click();
          await notSent.waitFor({ state: "detached" });
        }
      }
      await phone.close();
    });
  }
}
