// The score entry's notices lie over no key of the entry, and where the
// screen has room clear of them, over no other control either: not over
// Edit rules on the desk, whose header stays in view. A phone's screen has
// that room only in part: there the notices show whole, and may lie over
// the header's Full screen, the control box's Release scoring control or
// the names on the side cards, but never so far that a tap at the centre
// of such a control misses it.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { boxAt as at, overlaps } from "./fits.mjs";
import { DESKTOP_VIEWPORT, keysUnderNotices, settle, shot, slowSaves, takeControl, World } from "./harness.mjs";

let world;
before(async () => {
  world = await World.open();
});
after(async () => {
  await world?.close();
});

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/**
 * The page as it shows now: what shows of each notice, every control of the
 * screen and side card name outside the notices, the page's scroll and
 * where its header ends.
 */
function screenNow(page) {
  return page.evaluate(() => {
    const box = (element) => {
      const { top, bottom, left, right } = element.getBoundingClientRect();
      return { top, bottom, left, right };
    };
    const layer = document.querySelector(".entry-notices");
    const shown = box(layer);
    const count = layer.children.length;
    // What shows of each notice: where they have no room whole, the layer scrolls them.
    const notices = [...layer.children]
      .map(box)
      .map((notice) => ({
        ...notice,
        top: Math.max(notice.top, shown.top),
        bottom: Math.min(notice.bottom, shown.bottom),
      }))
      .filter((notice) => notice.bottom > notice.top);
    const controls = [...document.querySelectorAll("button, input, select, [href], summary, .side-name")]
      .filter((element) => !layer.contains(element) && element.getClientRects().length > 0)
      .filter((element) => element.closest(".visually-hidden") === null)
      .map((element) => {
        const rect = box(element);
        const hit = document.elementFromPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        return {
          name: element.getAttribute("aria-label") ?? element.textContent.trim(),
          ...rect,
          reached: hit !== null && element.contains(hit),
        };
      });
    const buttons = [...layer.querySelectorAll("button")].map((button) => {
      const rect = box(button);
      const hit = document.elementFromPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
      return { name: button.textContent.trim(), reached: hit !== null && button.contains(hit) };
    });
    return {
      whole: layer.scrollHeight <= layer.clientHeight + 1,
      count,
      notices,
      controls,
      buttons,
      scrollY: window.scrollY,
      header: box(document.querySelector(".app-header")),
      height: document.documentElement.clientHeight,
    };
  });
}

/**
 * Checks that `count` notices show on screen, over no key of the entry.
 * Over the other controls of the screen: none on the desk (`clear`); on a
 * phone, the notices show whole, with their buttons reachable, and those
 * of `mustSee` that are buttons are still reached at their centre.
 * Answers the page as it was.
 */
async function expectNoticesClear(page, count, where, mustSee, { clear = false } = {}) {
  const now = await screenNow(page);
  assert.equal(now.count, count, `${where}: the notices`);
  assert.ok(now.notices.length > 0, `${where}: no notice shows`);
  assert.deepEqual(await keysUnderNotices(page), [], `${where}: the notices lie over keys`);
  for (const name of mustSee) {
    const control = now.controls.find((control) => control.name === name);
    assert.ok(
      control !== undefined,
      `${where}: ${name} is not on the page: ${now.controls.map((c) => c.name).join(", ")}`,
    );
    if (!clear) assert.ok(control.reached, `${where}: ${name} at ${at(control)} cannot be tapped`);
  }
  for (const notice of now.notices) {
    assert.ok(notice.top >= -0.5 && notice.bottom <= now.height + 0.5, `${where}: a notice lies at ${at(notice)}`);
    for (const control of clear ? now.controls : []) {
      assert.ok(
        !overlaps(notice, control),
        `${where}: a notice at ${at(notice)} lies over ${control.name} at ${at(control)}`,
      );
    }
  }
  if (!clear) {
    assert.ok(now.whole, `${where}: the notices do not show whole`);
    for (const button of now.buttons) assert.ok(button.reached, `${where}: “${button.name}” cannot be tapped`);
  }
  return now;
}

for (const viewport of [
  { width: 600, height: 320, mustSee: ["Release scoring control"] },
  { width: 360, height: 640, mustSee: ["Full screen"] },
  { width: 320, height: 568, mustSee: ["Full screen"] },
]) {
  const size = `${viewport.width}×${viewport.height}`;
  test(`at ${size} a dart save cut with the next dart held shows its notices whole, over no key and leaving every control of the screen to be tapped`, async () => {
    await world.server.startMatch("Ann", "Bob");
    await world.server.action({ type: "release" });
    const phone = await world.phone({ width: viewport.width, height: viewport.height });
    await takeControl(phone);
    const entry = phone.getByRole("region", { name: "Score entry" });
    await entry.getByRole("button", { name: "Dart by dart" }).click();
    await phone.evaluate(() => window.scrollTo(0, 0));
    const saves = await slowSaves(phone, 300, { failing: 1, how: "abort" });
    saves.hold();
    for (const name of ["Single 20", "Single 19"]) await entry.getByRole("button", { name, exact: true }).click();
    saves.release();
    await entry.getByRole("alert").getByRole("button", { name: "Retry same action" }).waitFor();
    await entry.getByRole("status").filter({ hasText: "Not sent" }).waitFor();
    await sleep(300);
    await settle(phone);
    await shot(phone, "notices-clear");
    // The screen as the scorer has it, then scrolled to the foot and back.
    const first = await expectNoticesClear(phone, 2, size, viewport.mustSee);
    const end = await phone.evaluate(() => document.documentElement.scrollHeight - innerHeight);
    for (const y of [end, first.scrollY]) {
      await phone.evaluate((y) => window.scrollTo(0, y), y);
      await settle(phone);
      await expectNoticesClear(phone, 2, `${size} scrolled to ${y}`, []);
    }
    await phone.close();
  });
}

test("at 1200×740 the desk's refusal and the total not sent lie over no control, and the header stays in view", async () => {
  await world.server.startMatch("Ann", "Bob");
  const desk = await world.desktop(DESKTOP_VIEWPORT);
  await takeControl(desk);
  const entry = desk.getByRole("region", { name: "Score entry" });
  await entry.getByRole("textbox", { name: "Turn total" }).focus();
  // The first total is refused once the second is typed behind it: no visit yet, so Edit rules stays.
  const saves = await slowSaves(desk, 300, { failing: 1 });
  saves.hold();
  await desk.keyboard.type("20\n45\n", { delay: 90 });
  saves.release();
  await entry.getByRole("alert").waitFor();
  await entry.getByRole("status").filter({ hasText: "Not sent: Bob’s 45." }).waitFor();
  await sleep(300);
  await settle(desk);
  await shot(desk, "notices-clear-desk");
  const now = await expectNoticesClear(desk, 2, "1200×740", ["Edit rules", "Release scoring control", "Home"], {
    clear: true,
  });
  assert.equal(now.scrollY, 0, `the page was scrolled ${now.scrollY} px`);
  assert.ok(now.whole, "the notices do not show whole");
  assert.ok(now.header.top >= 0, `the header lies at ${at(now.header)}`);
  await desk.close();
});
