// The score entry's notices, an unconfirmed save's alert with "Retry same
// action" and the presses "Not sent", come while the scorer's thumb is on
// the keys: at every phone size, upright and sideways, and on the desk, a
// notice shows on screen, lies over no control of the entry, moves no key
// and never scrolls the page, coming or going; its buttons are reachable
// wherever the screen has room for the notices whole.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  DESKTOP_VIEWPORT,
  retryAnswered,
  setFullScreen,
  settle,
  shot,
  slowSaves,
  takeControl,
  World,
} from "./harness.mjs";
import { boxAt as at, overlaps } from "./fits.mjs";
import { PHONE_SIZES } from "./phone-sizes.mjs";

let world;
before(async () => {
  world = await World.open();
});
after(async () => {
  await world?.close();
});

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/**
 * The entry panel as the page shows it now, scrolled as it is: where each of
 * its controls lies (those of its notices apart), where each notice lies,
 * and each notice button with whether a tap at its centre reaches it.
 */
function entryLayout(page) {
  return page.evaluate(() => {
    const panel = document.querySelector("section[aria-label='Score entry']");
    const notices = [...panel.querySelectorAll("[role=alert], [role=status]")];
    const box = (element) => {
      const { top, bottom, left, right } = element.getBoundingClientRect();
      return { top, bottom, left, right };
    };
    const controls = [...panel.querySelectorAll("button, input, ol")]
      .filter((element) => !notices.some((notice) => notice.contains(element)))
      .map((element) => ({ name: element.getAttribute("aria-label") ?? element.textContent.trim(), ...box(element) }));
    // What shows of each notice: where they have no room whole, their layer scrolls them.
    const layer = panel.querySelector(".entry-notices").getBoundingClientRect();
    const shown = (notice) => {
      const rect = box(notice);
      return { ...rect, top: Math.max(rect.top, layer.top), bottom: Math.min(rect.bottom, layer.bottom) };
    };
    const whole = panel.querySelector(".entry-notices").scrollHeight <= layer.height + 1;
    const buttons = notices.flatMap((notice) =>
      [...notice.querySelectorAll("button")].map((button) => {
        const rect = box(button);
        const hit = document.elementFromPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        return { name: button.textContent.trim(), ...rect, reached: hit !== null && button.contains(hit) };
      }),
    );
    return {
      scrollY: window.scrollY,
      controls,
      notices: notices.map(shown).filter((notice) => notice.bottom > notice.top),
      count: notices.length,
      whole,
      buttons,
    };
  });
}

/** Checks the entry at `viewport` against `before`, its layout there without notices; answers the notices' count. */
async function expectNoticesInPlace(page, viewport, before, where) {
  const now = await entryLayout(page);
  assert.equal(now.scrollY, 0, `${where}: the page scrolled to ${now.scrollY}`);
  assert.equal(now.controls.length, before.controls.length, `${where}: the controls shown`);
  for (const [i, control] of now.controls.entries()) {
    const moved = ["top", "bottom", "left", "right"].some(
      (side) => Math.abs(control[side] - before.controls[i][side]) > 1,
    );
    assert.ok(!moved, `${where}: ${control.name} moved from ${at(before.controls[i])} to ${at(control)}`);
  }
  const onScreen = (box) =>
    box.top >= -0.5 && box.bottom <= viewport.height + 0.5 && box.left >= -0.5 && box.right <= viewport.width + 0.5;
  for (const notice of now.notices) {
    assert.ok(onScreen(notice), `${where}: a notice lies at ${at(notice)}`);
    for (const control of now.controls) {
      assert.ok(!overlaps(notice, control), `${where}: a notice at ${at(notice)} lies over ${control.name}`);
    }
  }
  // Where the notices have no room whole between the screen's controls, the scorer scrolls them.
  for (const button of now.whole ? now.buttons : []) {
    assert.ok(onScreen(button) && button.reached, `${where}: “${button.name}” at ${at(button)} cannot be tapped`);
  }
  return now.count;
}

for (const sideways of [false, true]) {
  const sizes = PHONE_SIZES.filter(({ width, height }) => width > height === sideways).map(({ width, height }) => ({
    width,
    height,
  }));
  // Where the notices used to scroll the page: below the keys.
  const start = sideways ? { width: 600, height: 320 } : { width: 360, height: 640 };
  test(`a phone ${sideways ? "sideways" : "upright"} whose dart save is cut with the next dart waiting shows the alert and the dart not sent without moving a key or the page, at every phone size, in every layout`, async () => {
    await world.server.startMatch("Ann", "Bob");
    await world.server.action({ type: "release" });
    const phone = await world.phone(start);
    await takeControl(phone);
    const entry = phone.getByRole("region", { name: "Score entry" });
    await entry.getByRole("button", { name: "Dart by dart" }).click();
    // Saves take 300 ms; while `cut` is set, the next one's answer is lost.
    let cut = false;
    await phone.route("**/api/action", async (route) => {
      await sleep(300);
      if (!cut) return route.continue();
      cut = false;
      return route.abort("connectionreset");
    });
    for (const layout of ["normal", "full screen", "full screen refused"]) {
      await phone.setViewportSize(start);
      await setFullScreen(phone, layout !== "normal", { refused: layout === "full screen refused" });
      const before = new Map();
      for (const viewport of sizes) {
        await phone.setViewportSize(viewport);
        await settle(phone);
        before.set(`${viewport.width}×${viewport.height}`, await entryLayout(phone));
      }
      await phone.setViewportSize(start);
      await settle(phone);
      // S20 goes and its answer is cut; S19, tapped meanwhile, is held.
      cut = true;
      for (const name of ["Single 20", "Single 19"]) {
        await entry.getByRole("button", { name, exact: true }).click();
        await sleep(100);
      }
      const retry = entry.getByRole("alert").getByRole("button", { name: "Retry same action" });
      const notSent = entry.getByRole("status").filter({ hasText: "Not sent" });
      await retry.waitFor();
      await notSent.waitFor();
      // Long enough for a scroll into view to have run.
      await sleep(300);
      const key = (viewport) => `${viewport.width}×${viewport.height}`;
      const where = (viewport) => `${key(viewport)}, ${layout}`;
      assert.equal(await expectNoticesInPlace(phone, start, before.get(key(start)), where(start)), 2);
      for (const viewport of sizes) {
        await phone.setViewportSize(viewport);
        await settle(phone);
        await shot(phone, `entry-notices-${layout.replaceAll(" ", "-")}`);
        assert.equal(await expectNoticesInPlace(phone, viewport, before.get(key(viewport)), where(viewport)), 2);
      }
      // Going, they leave everything where it was.
      await phone.setViewportSize(start);
      await settle(phone);
      await retryAnswered(phone, retry);
      await retry.waitFor({ state: "detached" });
      await notSent.getByRole("button", { name: "Clear", exact: true }).click();
      await notSent.waitFor({ state: "detached" });
      for (const viewport of sizes) {
        await phone.setViewportSize(viewport);
        await settle(phone);
        assert.equal(await expectNoticesInPlace(phone, viewport, before.get(key(viewport)), where(viewport)), 0);
      }
      // The next turn starts clean for the next layout: both misses saved, the visit recorded.
      const visits = (await world.server.api("/api/state")).game.history.length;
      await entry.getByRole("button", { name: "Miss", exact: true }).click();
      await entry.getByRole("button", { name: "Miss", exact: true }).click();
      for (let waited = 0; ; waited += 100) {
        const { game } = await world.server.api("/api/state");
        if (game.history.length > visits && game.pending.length === 0) break;
        assert.ok(waited < 10_000, "the two misses were not saved");
        await sleep(100);
      }
      // The page may still show the misses on their way, one slot each.
      await entry
        .getByRole("list", { name: "Zivar in this turn" })
        .getByText("MISS")
        .first()
        .waitFor({ state: "detached" });
      await setFullScreen(phone, false);
    }
    await phone.close();
  });
}

test("the desk whose second save is refused shows the refusal and the total not sent without moving a key or the page", async () => {
  await world.server.startMatch("Ann", "Bob");
  const desk = await world.desktop();
  await takeControl(desk);
  const entry = desk.getByRole("region", { name: "Score entry" });
  const sizes = [DESKTOP_VIEWPORT, { width: 1024, height: 600 }, { width: 1600, height: 900 }];
  const before = [];
  for (const viewport of sizes) {
    await desk.setViewportSize(viewport);
    await settle(desk);
    before.push(await entryLayout(desk));
  }
  await desk.setViewportSize(DESKTOP_VIEWPORT);
  await settle(desk);
  // The 45 is refused once the 60 is typed behind it, however slow the machine.
  const saves = await slowSaves(desk, 300, { failing: 2 });
  await entry.getByRole("textbox", { name: "Turn total" }).focus();
  saves.hold();
  await desk.keyboard.type("20\n45\n60\n", { delay: 90 });
  saves.release();
  const notSent = entry.getByRole("status").filter({ hasText: "Not sent" });
  await entry.getByRole("alert").waitFor();
  await notSent.waitFor();
  await sleep(300);
  for (const [i, viewport] of sizes.entries()) {
    await desk.setViewportSize(viewport);
    await settle(desk);
    await shot(desk, "entry-notices-desk");
    const where = `${viewport.width}×${viewport.height}`;
    assert.equal(await expectNoticesInPlace(desk, viewport, before[i], where), 2);
  }
  await desk.setViewportSize(DESKTOP_VIEWPORT);
  await notSent.getByRole("button", { name: "Clear", exact: true }).click();
  await notSent.waitFor({ state: "detached" });
  await desk.close();
});

for (const viewport of [{ width: 360, height: 640 }, { width: 600, height: 320 }, DESKTOP_VIEWPORT]) {
  test(`at ${viewport.width}×${viewport.height} the connection going and coming back moves no key of the entry`, async () => {
    await world.server.startMatch("Ann", "Bob");
    const desk = viewport === DESKTOP_VIEWPORT;
    if (!desk) await world.server.action({ type: "release" });
    const page = desk ? await world.desktop() : await world.phone(viewport);
    await takeControl(page);
    await settle(page);
    const before = await entryLayout(page);
    const lost = page.getByText("Connection lost. Scores are paused. Reconnecting automatically.");
    const port = world.server.port;
    await world.server.stop();
    try {
      await lost.waitFor();
      await sleep(300);
      await shot(page, "entry-notices-connection-lost");
      assert.equal(await lost.count(), 1);
      assert.equal(await expectNoticesInPlace(page, viewport, before, "connection lost"), 1);
    } finally {
      await world.server.start(port);
    }
    await lost.waitFor({ state: "detached", timeout: 20_000 });
    // A restarted desk hands scoring control out afresh.
    await takeControl(page);
    await settle(page);
    assert.equal(await expectNoticesInPlace(page, viewport, before, "connection back"), 0);
    await page.close();
  });
}
