// The keys of a phone's score entry stay where the scorer's thumb found
// them, wherever the scorer scrolled: at every phone size, in full screen and
// not, a dart whose answer is cut after the server applied it brings its
// notices without moving a key or the page, the notices show whole on
// screen with their buttons, and a tap at a key's old centre right after the
// cut presses that key; and a takeover by the desk mid-visit and the phone
// taking control back move no key either.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { boxAt as at, keysMoved as moved } from "./fits.mjs";
import {
  entryKeys,
  fixtureGameStarted,
  recordVisits,
  retryAnswered,
  setFullScreen,
  settle,
  shot,
  slowSaves,
  takeControl,
  World,
} from "./harness.mjs";
import { PHONE_SIZES } from "./phone-sizes.mjs";

/** How far the scorer has scrolled the page in each case, by orientation. */
const SCROLLS = { upright: [0, 40, 80, 120], sideways: [0, 20] };

/** The sizes of an orientation the page supports at the throw line, half of them (`half` 0 or 1) or all (null). */
function sizes(sideways, half) {
  const all = PHONE_SIZES.filter(({ width, height, keysFirst }) =>
    sideways ? width > height && width <= 600 && !keysFirst : width < height && width <= 412 && height <= 915,
  ).map(({ width, height }) => ({ width, height }));
  if (half === null) return all;
  const middle = Math.ceil(all.length / 2);
  return half === 0 ? all.slice(0, middle) : all.slice(middle);
}

/** The keys of `before` that the notices now lie over, where a tap reached them before. */
function covered(before, now) {
  return now
    .filter((key, i) => key.spots.some((spot, j) => spot.notices && before[i]?.spots[j].reached))
    .map((key) => `${key.name} at ${at(key)}`);
}

/** The notices as they show: on screen, whole, and each of their buttons reached by a tap at its centre. */
function noticesShown(page) {
  return page.evaluate(() => {
    const layer = document.querySelector(".entry-notices");
    const { top, bottom, left, right } = layer.getBoundingClientRect();
    const buttons = [...layer.querySelectorAll("button")].map((button) => {
      const rect = button.getBoundingClientRect();
      const hit = document.elementFromPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
      return { name: button.textContent.trim(), reached: hit !== null && button.contains(hit) };
    });
    return {
      box: { top, bottom, left, right },
      whole: layer.scrollHeight <= layer.clientHeight + 1,
      buttons,
      screen: { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight },
    };
  });
}

/** Checks that the notices show whole on screen with their buttons reached, and lie over no key `now` that a tap reached `before`. */
async function expectNoticesShown(page, before, now, where) {
  const shown = await noticesShown(page);
  assert.deepEqual(covered(before, now), [], `${where}: the notices at ${at(shown.box)} lie over keys`);
  const { box, screen } = shown;
  assert.ok(
    box.top >= -0.5 && box.bottom <= screen.height + 0.5 && box.left >= -0.5 && box.right <= screen.width + 0.5,
    `${where}: the notices lie at ${at(box)}`,
  );
  assert.ok(shown.whole, `${where}: the notices do not show whole`);
  for (const button of shown.buttons) assert.ok(button.reached, `${where}: “${button.name}” cannot be tapped`);
  return box;
}

/** The zivar of the leg so far, recorded visits first, as their labels. */
function legDarts(game) {
  const label = ({ segment, multiplier }) => (segment === 0 ? "MISS" : `${["", "S", "D", "T"][multiplier]}${segment}`);
  return [...game.history.flatMap((visit) => visit.zivar ?? []), ...game.pending].map(label);
}

/** The label the server records for a dart key's name ("Single 19", "Miss"), or null for another key. */
function dartOf(name) {
  if (name === "Miss") return "MISS";
  const number = /^Single (\d+)$/.exec(name);
  return number === null ? null : `S${number[1]}`;
}

/** A phone page of `world` at `viewport` that scores dart by dart. */
async function scoringPhone(world, viewport) {
  await world.server.action({ type: "claim", force: true });
  await world.server.action({ type: "release" });
  const phone = await world.phone(viewport);
  // The scorer enters dart by dart, whatever the visit the page opens on.
  await phone.evaluate(() => localStorage.setItem("zivar-entry-mode", "zivar"));
  await phone.reload();
  await phone.getByRole("status").filter({ hasText: "Connected" }).waitFor();
  await takeControl(phone);
  return phone;
}

/**
 * Runs `check` with `phone` at each of `sizes` (every other one in the
 * focused layout, the browser's full screen refused or not) and each scroll
 * of the orientation, the page scrolled there, named as `where`.
 */
async function eachPlace(phone, sizes, first, sideways, check) {
  for (const [i, viewport] of sizes.entries()) {
    const focused = (first + i) % 2 === 1;
    await setFullScreen(phone, focused, { refused: focused && i === 1 });
    await phone.setViewportSize(viewport);
    await settle(phone);
    for (const scroll of SCROLLS[sideways ? "sideways" : "upright"]) {
      await phone.evaluate((y) => window.scrollTo(0, y), scroll);
      await settle(phone);
      const scrollY = await phone.evaluate(() => window.scrollY);
      const where = `${viewport.width}×${viewport.height}${focused ? " focused" : ""} scrolled ${scrollY}`;
      await check({ where, scrollY, focused });
    }
  }
  await setFullScreen(phone, false);
}

/** The tests of one file: the phone upright or `sideways`, at half its sizes (or all). */
export function steadyKeyTests(sideways, half = null) {
  let world;
  before(async () => {
    world = await World.open();
    await world.server.startMatch("Ann", "Dan");
  });
  after(async () => {
    await world?.close();
  });

  const mine = sizes(sideways, half);
  for (let first = 0; first < mine.length; first += 3) {
    const group = mine.slice(first, first + 3);
    const named = `${group.map(({ width, height }) => `${width}×${height}`).join(", ")}, in full screen and not`;
    const held = sideways ? "sideways" : "upright";

    test(`a phone ${held} whose dart's answer is cut moves no key and shows its notices whole over none, and a tap at a key's place right after the cut presses that key, wherever the scorer scrolled, at ${named}`, async () => {
      const phone = await scoringPhone(world, group[0]);
      const entry = phone.getByRole("region", { name: "Score entry" });
      const saves = await slowSaves(phone, 300);
      const retry = entry.getByRole("alert").getByRole("button", { name: "Retry same action" });
      const notSent = entry.getByRole("status").filter({ hasText: "Not sent" });
      let round = first;
      await eachPlace(phone, group, first, sideways, async ({ where, scrollY, focused }) => {
        round += 1;
        const keys = await entryKeys(phone);
        // Two darts the thumb reaches: the first is saved and its answer
        // cut, the second tapped the moment the notice shows.
        const darts = keys.filter((key) => key.reached && key.name.startsWith("Single "));
        assert.ok(darts.length >= 2, `${where}: no two dart keys to tap: ${keys.map((k) => k.name).join(", ")}`);
        const cutKey = darts[round % darts.length];
        const tapKey = darts[(round + 1 + Math.floor(darts.length / 2)) % darts.length];
        saves.cutAnswerOfNext();
        await phone.mouse.click(cutKey.x, cutKey.y);
        await retry.waitFor();
        await phone.mouse.click(tapKey.x, tapKey.y);
        const label = dartOf(tapKey.name);
        await notSent.filter({ hasText: new RegExp(`\\b${label}\\b`) }).waitFor();
        await settle(phone);
        await shot(phone, `steady-keys-${focused ? "focused-" : ""}scrolled-${scrollY}`, { scrolled: true });
        const shown = await entryKeys(phone);
        assert.deepEqual(moved(keys, shown), [], `${where}, the notices up`);
        assert.equal(await phone.evaluate(() => window.scrollY), scrollY, `${where}: the page moved`);
        await expectNoticesShown(phone, keys, shown, where);
        // The cut dart was applied; the tapped one goes once that is confirmed.
        await retryAnswered(phone, retry);
        await notSent.getByRole("button", { name: "Send" }).click();
        await notSent.waitFor({ state: "detached" });
        await world.server.reaches((game) => {
          const recorded = legDarts(game);
          return recorded.at(-2) === dartOf(cutKey.name) && recorded.at(-1) === label;
        }, `${where}: ${cutKey.name} then ${tapKey.name}`);
        await settle(phone);
        assert.deepEqual(moved(keys, await entryKeys(phone)), [], `${where}, the notices gone`);
        assert.equal(await phone.evaluate(() => window.scrollY), scrollY, `${where}: the page moved`);
      });
      await phone.close();
    });

    test(`a phone ${held} moves no key as the desk takes over mid-visit and the phone takes control back, and a tap at a key's place then presses that key, wherever the scorer scrolled, at ${named}`, async () => {
      const phone = await scoringPhone(world, group[0]);
      const entry = phone.getByRole("region", { name: "Score entry" });
      const control = phone.getByRole("region", { name: "Scoring control" });
      const claim = control.getByRole("button", { name: "Score on this device" });
      let round = first;
      await eachPlace(phone, group, first, sideways, async ({ where, scrollY }) => {
        round += 1;
        if ((await world.server.api("/api/state")).game.pending.length === 0) {
          await entry.getByRole("button", { name: "Miss", exact: true }).dispatchEvent("click");
          await world.server.reaches((game) => game.pending.length > 0, `${where}: a dart of the visit`);
          await settle(phone);
        }
        const keys = await entryKeys(phone);
        const steady = async (when) => {
          await settle(phone);
          assert.deepEqual(moved(keys, await entryKeys(phone)), [], `${where}, ${when}`);
          assert.equal(await phone.evaluate(() => window.scrollY), scrollY, `${where}, ${when}: the page moved`);
        };
        await world.server.action({ type: "claim", force: true });
        await control.getByText("Test desk has control").waitFor();
        await steady("the desk took over");
        await world.server.action({ type: "release" });
        await claim.and(phone.locator(":enabled")).waitFor();
        await steady("the desk handed back");
        // The scorer's tap on the control box, wherever it lies: no scroll of the test's.
        await claim.dispatchEvent("click");
        await control.getByText("Scoring on this device").waitFor();
        await entry.getByRole("button", { name: "Miss", exact: true }).and(phone.locator(":enabled")).waitFor();
        await steady("the phone took control again");
        const darts = keys.filter((key) => key.reached && key.name.startsWith("Single "));
        const tapKey = darts[round % darts.length];
        const before = legDarts((await world.server.api("/api/state")).game).length;
        await phone.mouse.click(tapKey.x, tapKey.y);
        await world.server.reaches((game) => {
          const recorded = legDarts(game);
          return recorded.length > before && recorded.at(-1) === dartOf(tapKey.name);
        }, `${where}: ${tapKey.name} after the phone took control again`);
      });
      await phone.close();
    });
  }

  test(`a phone ${sideways ? "sideways" : "upright"} moves no key as the checkout question opens and closes, wherever the scorer scrolled, at ${mine[0].width}×${mine[0].height}`, async () => {
    await world.server.action({ type: "claim", force: true });
    await world.server.startMatch("Ann", "Dan", { startingScore: 301 });
    await recordVisits(world.server, [180, 0]);
    await world.server.action({ type: "release" });
    const phone = await world.phone(mine[0]);
    await phone.evaluate(() => localStorage.setItem("zivar-entry-mode", "total"));
    await phone.reload();
    await phone.getByRole("status").filter({ hasText: "Connected" }).waitFor();
    await takeControl(phone);
    const entry = phone.getByRole("region", { name: "Score entry" });
    const keypad = (name) => entry.getByRole("button", { name, exact: true });
    const question = phone.getByRole("dialog", { name: "Checkout zivar" });
    await eachPlace(phone, [mine[0]], 0, sideways, async ({ where, scrollY }) => {
      // Ann's 121 is what she has left: recording it asks how many zivar finished.
      for (const digit of "121") await keypad(digit).dispatchEvent("click");
      await keypad("Confirm checkout").waitFor();
      await settle(phone);
      // The field's width follows the score it leaves beside it, which the
      // question's total no longer counts: it is no key the thumb aims at.
      const pressed = async () => (await entryKeys(phone)).filter((key) => key.name !== "Turn total");
      const keys = await pressed();
      const steady = async (when) => {
        await settle(phone);
        assert.deepEqual(moved(keys, await pressed()), [], `${where}, ${when}`);
        assert.equal(await phone.evaluate(() => window.scrollY), scrollY, `${where}, ${when}: the page moved`);
      };
      await keypad("Confirm checkout").dispatchEvent("click");
      await question.waitFor();
      await shot(phone, `steady-keys-checkout-question-scrolled-${scrollY}`, { scrolled: true });
      await steady("the checkout question open");
      await question.getByRole("button", { name: "Cancel" }).dispatchEvent("click");
      await question.waitFor({ state: "detached" });
      await steady("the checkout question closed");
      await keypad("Clear total").dispatchEvent("click");
    });
    await phone.close();
  });

  test(`a phone ${sideways ? "sideways" : "upright"} scrolled to the foot of a fixture game not yet begun moves no key as the desk takes over and the phone takes control back, at ${mine[0].width}×${mine[0].height}`, async () => {
    await world.server.action({ type: "claim", force: true });
    await fixtureGameStarted(world.server);
    const phone = await scoringPhone(world, mine[0]);
    const control = phone.getByRole("region", { name: "Scoring control" });
    // Below the entry lies the first throw, with its word on who may change it.
    await phone.getByRole("group", { name: "Current game first throw" }).waitFor();
    await phone.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await settle(phone);
    const scrollY = await phone.evaluate(() => window.scrollY);
    const keys = await entryKeys(phone);
    const steady = async (when) => {
      await settle(phone);
      assert.deepEqual(moved(keys, await entryKeys(phone)), [], when);
      assert.equal(await phone.evaluate(() => window.scrollY), scrollY, `${when}: the page moved`);
    };
    await world.server.action({ type: "claim", force: true });
    await control.getByText("Test desk has control").waitFor();
    await steady("the desk took over");
    await world.server.action({ type: "release" });
    const claim = control.getByRole("button", { name: "Score on this device" });
    await claim.and(phone.locator(":enabled")).waitFor();
    await claim.dispatchEvent("click");
    await control.getByText("Scoring on this device").waitFor();
    await steady("the phone took control again");
    await phone.close();
  });
}
