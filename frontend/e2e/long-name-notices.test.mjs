// Three notices of presses not sent, each naming sides of forty letters,
// on a phone at the sizes the page supports, upright and sideways, in full
// screen and not: every notice's words and buttons show on screen inside
// the notices' box, with no scrolling within it, over no key of the entry,
// and no key moves as they come or go, wherever the scorer has scrolled;
// Clear on each notice, tapped where it shows, takes that notice away.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { boxAt as at, keysMoved as moved } from "./fits.mjs";
import {
  entryKeys,
  keysUnderNotices,
  noticeReading,
  recordVisits,
  setFullScreen,
  settle,
  shot,
  takeControl,
  World,
} from "./harness.mjs";
import { brokenWords, cutWithoutHoverText } from "./words.mjs";

// Forty letters each: two words joined by a hyphen, and one word with no
// place to break at all.
const ANNA = "Maximiliana Wolkenstein-Oberhausenbergen";
const BEN = "Wolfeschlegelsteinhausenbergerdorffvoral";

const CASES = [
  { width: 320, height: 568 },
  { width: 360, height: 640 },
  { width: 360, height: 640, focused: true },
  { width: 412, height: 915 },
  { width: 568, height: 320 },
  { width: 600, height: 320 },
  { width: 600, height: 320, focused: true },
];

let world;
before(async () => {
  world = await World.open();
});
after(async () => {
  await world?.close();
});

/**
 * Each notice as it shows: the lines of its words and its buttons, each
 * with where it lies and whether a tap at its centre reaches it; the
 * notices' box as it shows them (it hides what it cannot hold) and the
 * screen.
 */
function noticesShown(page) {
  return page.evaluate(() => {
    const box = ({ top, bottom, left, right }) => ({ top, bottom, left, right });
    const layer = document.querySelector("section[aria-label='Score entry'] .entry-notices");
    const notices = [...layer.children].map((notice) => {
      const words = [];
      const walker = document.createTreeWalker(notice, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
        if (node.parentElement.closest("button") !== null || node.data.trim() === "") continue;
        // What shows of a name cut with "…": its box hides the rest.
        let clip = { top: -Infinity, bottom: Infinity, left: -Infinity, right: Infinity };
        for (let parent = node.parentElement; parent !== notice; parent = parent.parentElement) {
          if (getComputedStyle(parent).overflowX === "visible") continue;
          const cut = parent.getBoundingClientRect();
          clip = {
            top: Math.max(clip.top, cut.top),
            bottom: Math.min(clip.bottom, cut.bottom),
            left: Math.max(clip.left, cut.left),
            right: Math.min(clip.right, cut.right),
          };
        }
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const rect of range.getClientRects()) {
          const shown = {
            top: Math.max(rect.top, clip.top),
            bottom: Math.min(rect.bottom, clip.bottom),
            left: Math.max(rect.left, clip.left),
            right: Math.min(rect.right, clip.right),
          };
          if (shown.right > shown.left) words.push({ name: node.data.trim().slice(0, 24), ...shown });
        }
      }
      const buttons = [...notice.querySelectorAll("button")].map((button) => {
        const rect = button.getBoundingClientRect();
        const x = (rect.left + rect.right) / 2;
        const y = (rect.top + rect.bottom) / 2;
        const hit = document.elementFromPoint(x, y);
        return { name: button.textContent.trim(), ...box(rect), x, y, reached: hit !== null && button.contains(hit) };
      });
      return { text: notice.textContent, words, buttons };
    });
    return {
      layer: box(layer.getBoundingClientRect()),
      notices,
      screen: {
        top: 0,
        left: 0,
        bottom: document.documentElement.clientHeight,
        right: document.documentElement.clientWidth,
      },
    };
  });
}

const within = (inner, outer) =>
  inner.top >= outer.top - 0.5 &&
  inner.bottom <= outer.bottom + 0.5 &&
  inner.left >= outer.left - 0.5 &&
  inner.right <= outer.right + 0.5;

/** Checks that each of the `count` notices shows its words and buttons whole, on screen and in the notices' box. */
async function expectNoticesWhole(page, count, where) {
  const shown = await noticesShown(page);
  assert.equal(shown.notices.length, count, `${where}: the notices`);
  for (const notice of shown.notices) {
    const named = `${where}: “${notice.text.slice(0, 40)}…”`;
    assert.ok(notice.words.length > 0, `${named} shows no words`);
    for (const part of [...notice.words, ...notice.buttons]) {
      assert.ok(within(part, shown.screen), `${named}: “${part.name}” at ${at(part)} lies off the screen`);
      assert.ok(
        within(part, shown.layer),
        `${named}: “${part.name}” at ${at(part)} lies outside the notices' box at ${at(shown.layer)}`,
      );
    }
    for (const button of notice.buttons) {
      assert.ok(button.reached, `${named}: “${button.name}” at ${at(button)} cannot be tapped`);
    }
  }
  assert.deepEqual(await keysUnderNotices(page), [], `${where}: the notices lie over keys`);
  const layer = page.locator("section[aria-label='Score entry'] .entry-notices");
  assert.deepEqual(await cutWithoutHoverText(layer), [], `${where}: names cut without their whole name to hover`);
  assert.deepEqual(await brokenWords(layer), [], `${where}: words broken inside`);
  return shown;
}

for (const viewport of CASES) {
  const size = `${viewport.width}×${viewport.height}${viewport.focused ? " focused" : ""}`;
  test(`at ${size} three notices naming forty-letter sides show their words and buttons whole over no key, move no key, and each clears with its own Clear`, async () => {
    await world.server.action({ type: "claim", force: true });
    await world.server.startMatch(ANNA, BEN);
    await world.server.action({ type: "release" });
    const phone = await world.phone({ width: viewport.width, height: viewport.height });
    await takeControl(phone);
    const entry = phone.getByRole("region", { name: "Score entry" });
    await entry.getByRole("button", { name: "Dart by dart" }).click();
    if (viewport.focused) await setFullScreen(phone, true);
    await phone.evaluate(() => window.scrollTo(0, 0));
    await settle(phone);
    const end = await phone.evaluate(() => document.documentElement.scrollHeight - innerHeight);
    const scrolls = [0, end];
    // The keys where the thumb finds them, before any notice, at each scroll.
    const keysAt = [];
    for (const y of scrolls) {
      await phone.evaluate((y) => window.scrollTo(0, y), y);
      await settle(phone);
      keysAt.push(await entryKeys(phone));
    }
    await phone.evaluate(() => window.scrollTo(0, 0));
    await settle(phone);

    const notSent = entry.getByRole("status").filter({ hasText: "Not sent" });
    const tap = (name) => entry.getByRole("button", { name, exact: true }).dispatchEvent("click");
    // Both turns tapped through a drop, then recorded by the desk: left only to clear.
    await world.server.duringDrop(phone, async () => {
      for (const name of ["Single 20", "Single 20", "Single 20", "Single 19"]) await tap(name);
      await noticeReading(notSent, `Not sent: ${ANNA}’s S20, S20, S20; ${BEN}’s S19.`);
    });
    await world.server.action({ type: "claim", force: true });
    await recordVisits(world.server, [45, 26]);
    await world.server.action({ type: "release" });
    await takeControl(phone);
    await noticeReading(notSent, `Not sent, from ${ANNA}’s recorded turn: S20, S20, S20.`);
    await noticeReading(notSent, `Not sent, from ${BEN}’s recorded turn: S19.`);
    // The next two turns tapped through a second drop: held, to send or clear.
    await world.server.duringDrop(phone, async () => {
      for (const name of ["Single 5", "Single 5", "Single 5", "Single 1"]) await tap(name);
      await noticeReading(notSent, `Not sent: ${ANNA}’s S5, S5, S5; ${BEN}’s S1.`);
    });
    await settle(phone);
    await shot(phone, `long-name-notices${viewport.focused ? "-focused" : ""}`);

    for (const [i, y] of scrolls.entries()) {
      await phone.evaluate((y) => window.scrollTo(0, y), y);
      await settle(phone);
      const where = `${size} scrolled to ${y}`;
      assert.deepEqual(moved(keysAt[i], await entryKeys(phone)), [], `${where}, the notices up`);
      await expectNoticesWhole(phone, 3, where);
      if (i > 0)
        await shot(phone, `long-name-notices${viewport.focused ? "-focused" : ""}-scrolled`, { scrolled: true });
    }

    // Each Clear, tapped where it shows, takes its own notice away.
    await phone.evaluate(() => window.scrollTo(0, 0));
    await settle(phone);
    for (let count = 3; count > 0; count -= 1) {
      const { notices } = await expectNoticesWhole(phone, count, `${size}, ${count} notices`);
      const clear = notices[0].buttons.find((button) => button.name === "Clear");
      assert.ok(clear !== undefined, `${size}: “${notices[0].text}” has no Clear`);
      await phone.mouse.click(clear.x, clear.y);
      await phone.waitForFunction(
        (left) => document.querySelector("section[aria-label='Score entry'] .entry-notices").children.length === left,
        count - 1,
        { timeout: 8_000 },
      );
      await settle(phone);
      const left = (await noticesShown(phone)).notices.map((notice) => notice.text);
      assert.deepEqual(
        left,
        notices.slice(1).map((notice) => notice.text),
        `${size}: Clear on “${notices[0].text}”`,
      );
      assert.deepEqual(moved(keysAt[0], await entryKeys(phone)), [], `${size}, ${count - 1} notices left`);
    }
    assert.equal((await world.server.api("/api/state")).game.pending.length, 0, `${size}: a cleared press was sent`);
    if (viewport.focused) await setFullScreen(phone, false);
    await phone.close();
  });
}
