// The score entry's notices lie over no control of the screen, not only the
// entry's: not over the header's Full screen, the control box's Release
// scoring control or the names on the side cards on a phone, and not over
// Edit rules on the desk, whose header stays in view.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { boxAt as at, overlaps } from "./fits.mjs";
import { DESKTOP_VIEWPORT, settle, shot, slowSaves, takeControl, World } from "./harness.mjs";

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
      .map((element) => ({ name: element.getAttribute("aria-label") ?? element.textContent.trim(), ...box(element) }));
    return {
      whole: layer.scrollHeight <= layer.clientHeight + 1,
      count,
      notices,
      controls,
      scrollY: window.scrollY,
      header: box(document.querySelector(".app-header")),
      height: document.documentElement.clientHeight,
    };
  });
}

/** Checks that `count` notices show, on screen, over no control of it; answers the page as it was. */
async function expectNoticesClear(page, count, where, mustSee) {
  const now = await screenNow(page);
  assert.equal(now.count, count, `${where}: the notices`);
  assert.ok(now.notices.length > 0, `${where}: no notice shows`);
  for (const name of mustSee) {
    assert.ok(
      now.controls.some((control) => control.name === name),
      `${where}: ${name} is not on the page: ${now.controls.map((c) => c.name).join(", ")}`,
    );
  }
  for (const notice of now.notices) {
    assert.ok(notice.top >= -0.5 && notice.bottom <= now.height + 0.5, `${where}: a notice lies at ${at(notice)}`);
    for (const control of now.controls) {
      assert.ok(
        !overlaps(notice, control),
        `${where}: a notice at ${at(notice)} lies over ${control.name} at ${at(control)}`,
      );
    }
  }
  return now;
}

for (const viewport of [
  { width: 600, height: 320, mustSee: ["Release scoring control"] },
  { width: 360, height: 640, mustSee: ["Full screen", "Ann", "Bob"] },
  { width: 320, height: 568, mustSee: ["Full screen", "Ann", "Bob"] },
]) {
  const size = `${viewport.width}×${viewport.height}`;
  test(`at ${size} a dart save cut with the next dart held shows its notices over no control of the screen`, async () => {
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
  const now = await expectNoticesClear(desk, 2, "1200×740", ["Edit rules", "Release scoring control", "Home"]);
  assert.equal(now.scrollY, 0, `the page was scrolled ${now.scrollY} px`);
  assert.ok(now.whole, "the notices do not show whole");
  assert.ok(now.header.top >= 0, `the header lies at ${at(now.header)}`);
  await desk.close();
});
