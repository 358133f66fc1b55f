// A control box whose button waits for an unconfirmed action says so: a
// phone's dart whose answer is cut, the desk taking over mid-visit and
// handing control back, leaves the phone's "Score on this device" off until
// the dart is retried, with the reason under it, and no key of the entry
// moves as the reason comes and goes; the desk's own box does the same.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { keysMoved as moved } from "./fits.mjs";
import { entryKeys, retryAnswered, settle, shot, slowSaves, takeControl, World } from "./harness.mjs";

const WAITING = "Waiting for confirmation. Retry the same action first.";

let world;
before(async () => {
  world = await World.open();
});
after(async () => {
  await world?.close();
});

/** The control box's reason line: under its button, inside the box, shown whole. */
async function expectReasonUnderButton(control, button, where) {
  const reason = control.getByText(WAITING, { exact: true });
  await reason.waitFor();
  const [box, under, line] = await Promise.all([control, button, reason].map((part) => part.boundingBox()));
  assert.ok(line.y >= under.y + under.height - 0.5, `${where}: the reason at ${line.y} is not under the button`);
  assert.ok(
    line.y >= box.y && line.y + line.height <= box.y + box.height + 0.5,
    `${where}: the reason at ${line.y}–${line.y + line.height} leaves the box at ${box.y}–${box.y + box.height}`,
  );
  const cut = await reason.evaluate((element) => element.scrollHeight > element.clientHeight + 1);
  assert.ok(!cut, `${where}: the reason is cut`);
}

for (const viewport of [
  { width: 320, height: 568 },
  { width: 360, height: 640 },
  { width: 600, height: 320 },
]) {
  const where = `${viewport.width}×${viewport.height}`;
  test(`a phone at ${where} whose dart's answer was cut, once the desk took over and handed back, says why it cannot take control until the dart is retried, and moves no key`, async () => {
    await world.server.action({ type: "claim", force: true });
    await world.server.startMatch("Ann", "Dan");
    await world.server.action({ type: "release" });
    const phone = await world.phone(viewport);
    await phone.evaluate(() => localStorage.setItem("zivar-entry-mode", "zivar"));
    await phone.reload();
    await phone.getByRole("status").filter({ hasText: "Connected" }).waitFor();
    await takeControl(phone);
    const entry = phone.getByRole("region", { name: "Score entry" });
    const control = phone.getByRole("region", { name: "Scoring control" });
    const claim = control.getByRole("button", { name: "Score on this device" });
    const retry = phone.getByRole("button", { name: "Retry same action" });

    const saves = await slowSaves(phone, 0);
    saves.cutAnswerOfNext();
    await entry.getByRole("button", { name: "Single 19", exact: true }).dispatchEvent("click");
    await retry.first().waitFor();
    await world.server.reaches((game) => game.pending.length === 1, "the phone's dart");
    await settle(phone);
    const keys = await entryKeys(phone);
    const steady = async (when) => {
      await settle(phone);
      assert.deepEqual(moved(keys, await entryKeys(phone)), [], `${where}, ${when}`);
    };

    await world.server.action({ type: "claim", force: true });
    await control.getByText("Test desk has control").waitFor();
    await steady("the desk took over");
    await world.server.action({ type: "release" });
    await control.getByText("Scoring available").waitFor();
    assert.ok(await claim.isDisabled(), `${where}: the claim is on while the dart is unconfirmed`);
    await expectReasonUnderButton(control, claim, where);
    await steady("the desk handed back");
    await shot(phone, "control-waits-for-retry");
    // The box as the scorer who scrolled down to it sees it, then back to the keys.
    const scrollY = await phone.evaluate(() => window.scrollY);
    await control.scrollIntoViewIfNeeded();
    await shot(phone, "control-waits-for-retry-box", { scrolled: true });
    await phone.evaluate((y) => window.scrollTo(0, y), scrollY);

    await retryAnswered(phone, retry.first());
    await claim.and(phone.locator(":enabled")).waitFor();
    assert.equal(await control.getByText(WAITING).count(), 0, `${where}: the reason outlives the retry`);
    await steady("the dart retried");
    await claim.dispatchEvent("click");
    await control.getByText("Scoring on this device").waitFor();
    await steady("the phone took control again");
    await entry.getByRole("button", { name: "Single 20", exact: true }).and(phone.locator(":enabled")).waitFor();
    await entry.getByRole("button", { name: "Single 20", exact: true }).dispatchEvent("click");
    await world.server.reaches(
      (game) => game.pending.map((dart) => dart.segment).join(",") === "19,20",
      `${where}: the retried dart once and the next one`,
    );
    await phone.close();
  });
}

/**
 * A desk scoring Ann and Dan's match with control, whose first turn, 60,
 * had its answer cut after the server applied it: the turn waits for its
 * retry, whose button is returned.
 */
async function deskWithCutTurn() {
  await world.server.action({ type: "claim", force: true });
  await world.server.startMatch("Ann", "Dan");
  await world.server.action({ type: "release" });
  const desktop = await world.desktop();
  await takeControl(desktop);
  const saves = await slowSaves(desktop, 0);
  saves.cutAnswerOfNext();
  await desktop.getByRole("textbox", { name: "Turn total" }).fill("60");
  await desktop.getByRole("button", { name: "Record turn" }).click();
  const retry = desktop.getByRole("button", { name: "Retry same action" }).first();
  await retry.waitFor();
  return { desktop, retry };
}

test("the desk's control box whose turn's answer was cut says why its button is off until the turn is retried", async () => {
  const { desktop, retry } = await deskWithCutTurn();
  const control = desktop.getByRole("region", { name: "Scoring control" });
  const release = control.getByRole("button", { name: "Release scoring control" });
  assert.ok(await release.isDisabled(), "the release is on while the turn is unconfirmed");
  await expectReasonUnderButton(control, release, "the desk");
  await shot(desktop, "control-waits-for-retry");
  await retryAnswered(desktop, retry);
  await release.and(desktop.locator(":enabled")).waitFor();
  assert.equal(await control.getByText(WAITING).count(), 0, "the desk: the reason outlives the retry");
  const state = await world.server.api("/api/state");
  assert.deepEqual(
    state.game.history.map((visit) => visit.score),
    [60],
    "the desk: the retried turn was recorded once",
  );
  await desktop.close();
});

test("the Connect phone dialog says why the desktop cannot hand control to a phone until the cut turn is retried", async () => {
  const { desktop, retry } = await deskWithCutTurn();
  const dialog = desktop.getByRole("dialog", { name: "Connect phone" });
  const handOver = dialog.getByRole("button", { name: "Let the phone take control" });
  await desktop.getByRole("button", { name: "Connect phone" }).click();
  await dialog.getByText("The desktop currently has scoring control.").waitFor();
  assert.ok(await handOver.isDisabled(), "the hand-over is on while the turn is unconfirmed");
  const reason = dialog.getByText(WAITING, { exact: true });
  await reason.waitFor();
  const [under, line] = await Promise.all([handOver, reason].map((part) => part.boundingBox()));
  assert.ok(line.y >= under.y + under.height - 0.5, `the reason at ${line.y} is not under the button`);
  await shot(desktop, "connect-phone-waits-for-retry");
  await desktop.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await retryAnswered(desktop, retry);
  await desktop.getByRole("button", { name: "Connect phone" }).click();
  await handOver.and(desktop.locator(":enabled")).waitFor();
  assert.equal(await dialog.getByText(WAITING).count(), 0, "the reason outlives the retry");
  await desktop.close();
});
