// Scoring matches in real Chromium against the real server: a whole match
// from the desktop, one from a phone followed live elsewhere, dart-by-dart
// entry, refusals, conflicts, an unconfirmed action, corrections and rules.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { screenshot, World } from "./harness.mjs";

let world;
let desktop;
before(async () => {
  world = await World.open();
  desktop = await world.desktop();
});
after(async () => {
  await world?.close();
});

function remaining(page, name) {
  return page.getByRole("article", { name: `${name} scoreboard` }).locator(".remaining");
}

async function expectRemaining(pages, name, value) {
  for (const page of pages) {
    await remaining(page, name)
      .filter({ hasText: new RegExp(`^${value}$`) })
      .waitFor();
  }
}

/** Opens the match setup, fills it and starts a first-to-one-leg match. */
async function startMatch(page, { home, away, score = 301, opener = "New match" }) {
  await page.getByRole("button", { name: opener, exact: true }).first().click();
  await page.getByRole("combobox", { name: "Player 1" }).fill(home);
  await page.getByRole("combobox", { name: "Player 2" }).fill(away);
  await page.getByRole("button", { name: String(score), exact: true }).click();
  await page.getByRole("button", { name: "First to 1" }).first().click();
  await page.getByRole("button", { name: "Start match" }).click();
  await page.getByRole("region", { name: "Score entry" }).waitFor();
}

async function enterTotal(page, total, { checkoutZivar } = {}) {
  const entry = page.getByRole("region", { name: "Score entry" });
  await entry.getByRole("textbox", { name: "Turn total" }).fill(String(total));
  await entry.getByRole("button", { name: checkoutZivar ? "Confirm checkout" : "Record turn" }).click();
  if (checkoutZivar) {
    const dialog = page.getByRole("dialog", { name: "Checkout zivar" });
    await dialog.getByText("How many zivar did you use to finish the leg?").waitFor();
    await screenshot(page, "checkout-dialog");
    await dialog.getByRole("button", { name: checkoutZivar === 1 ? "1 dart" : `${checkoutZivar} zivar` }).click();
  } else {
    await entry.getByRole("textbox", { name: "Turn total" }).and(page.locator("[value='']")).waitFor();
  }
}

test("a whole 301 match scored from the desktop page", async () => {
  await startMatch(desktop, { home: "Ann", away: "Bob" });
  await desktop.getByRole("region", { name: "Scoring control" }).getByText("Scoring on this device").waitFor();
  // Ann 180, 81, 40 (two zivar); Bob 60, 60.
  const turns = [
    ["Ann", 180, 121],
    ["Bob", 60, 241],
    ["Ann", 81, 40],
    ["Bob", 60, 181],
  ];
  for (const [name, total, left] of turns) {
    await enterTotal(desktop, total);
    await expectRemaining([desktop], name, left);
  }
  await screenshot(desktop, "desktop-match");
  await enterTotal(desktop, 40, { checkoutZivar: 2 });
  await desktop.getByText("MATCH COMPLETE", { exact: true }).waitFor();
  await desktop.getByText("Ann wins the match.").waitFor();
  await desktop.getByText("1 – 0 in legs", { exact: true }).waitFor();
  await screenshot(desktop, "desktop-finish");
  const state = await world.server.api("/api/state");
  assert.equal(state.game.winner, 0);
  assert.equal(state.game.history.length, 5);
  assert.deepEqual(
    state.game.history.map((v) => [v.score, v.zivar_used, v.checkout]),
    [
      [180, 3, false],
      [60, 3, false],
      [81, 3, false],
      [60, 3, false],
      [40, 2, true],
    ],
  );
});

test("the result correction and the rules dialog", async () => {
  // The finished match above: correct its result.
  await desktop.getByRole("button", { name: "Correct result" }).click();
  const form = desktop.getByRole("form", { name: "Correct match result" });
  await form.getByText("Correct the final score. The recorded turns are kept.").waitFor();
  const legs = form.getByRole("spinbutton");
  await legs.nth(0).fill("0");
  await legs.nth(1).fill("1");
  await screenshot(desktop, "desktop-correction");
  await form.getByRole("button", { name: "Save result" }).click();
  await form.waitFor({ state: "detached" });
  await desktop.getByText("Bob wins the match.").waitFor();
  await expectRemaining([desktop], "Ann", "–");
  await desktop.getByText("Result corrected. These are the original recorded turns.").waitFor();
  const state = await world.server.api("/api/state");
  assert.deepEqual(state.game.corrected_result, { legs: [0, 1], sets: [0, 0], winner: 1 });

  // A rematch is pristine: its rules can still change.
  await desktop.getByRole("button", { name: "Rematch" }).click();
  await desktop.getByRole("heading", { name: "Rematch" }).waitFor();
  await desktop.getByRole("button", { name: "Start match" }).click();
  await desktop.getByRole("region", { name: "Score entry" }).waitFor();
  await desktop.getByRole("button", { name: "Edit rules" }).click();
  const dialog = desktop.getByRole("dialog", { name: "Edit current game rules" });
  await dialog.getByText(/Change the rules before any zivar or turns are recorded/).waitFor();
  await dialog.getByLabel("Starting score").selectOption("501");
  await dialog.getByRole("spinbutton", { name: "Legs to win" }).fill("2");
  await dialog.getByText("Best of 3 legs").waitFor();
  await screenshot(desktop, "desktop-rules");
  await dialog.getByRole("button", { name: "Save rules" }).click();
  await dialog.waitFor({ state: "detached" });
  await desktop.getByText("501 · Double out · First to 2 legs").waitFor();
  await expectRemaining([desktop], "Ann", 501);
  // After the first turn the rules are fixed.
  await enterTotal(desktop, 100);
  await desktop.getByRole("button", { name: "Edit rules" }).waitFor({ state: "detached" });
});

test("an engine refusal is shown beside the control and the typed total stays", async () => {
  const entry = desktop.getByRole("region", { name: "Score entry" });
  await entry.getByRole("textbox", { name: "Turn total" }).fill("181");
  await entry.getByRole("button", { name: "Record turn" }).click();
  const alert = entry.getByRole("alert");
  await alert.waitFor();
  assert.notEqual((await alert.innerText()).trim(), "");
  assert.equal(await entry.getByRole("textbox", { name: "Turn total" }).inputValue(), "181");
  await screenshot(desktop, "desktop-refusal");
  // A valid total afterwards is accepted and clears the error.
  await enterTotal(desktop, 45);
  await alert.waitFor({ state: "detached" });
});

test("a stale revision from a second page is refused as a conflict and recovers", async () => {
  const second = await world.desktop();
  const first = desktop;
  // The first page records a visit while the second page's claim is on its
  // way, and again while the second try it makes at the newer revision is,
  // so each acts on a revision already gone.
  let claims = 0;
  await second.route("**/api/action", async (route) => {
    claims += 1;
    if (claims <= 2) {
      // The field clears as the visit joins the first page's line: wait for the server to hold it.
      const before = (await world.server.api("/api/state")).revision;
      await enterTotal(first, 26);
      const deadline = Date.now() + 8_000;
      while ((await world.server.api("/api/state")).revision === before && Date.now() < deadline) {
        await new Promise((done) => setTimeout(done, 50));
      }
    }
    await route.continue();
  });
  const secondControl = second.getByRole("region", { name: "Scoring control" });
  await secondControl.getByRole("button", { name: "Take over scoring" }).click();
  const alert = secondControl.getByRole("alert");
  await alert.waitFor();
  await screenshot(second, "desktop-conflict");
  await second.unroute("**/api/action");
  // The page reloaded the state; the same button now succeeds.
  await secondControl.getByRole("button", { name: "Take over scoring" }).click();
  await secondControl.getByText("Scoring on this device").waitFor();
  await alert.waitFor({ state: "detached" });
  await first
    .getByRole("region", { name: "Scoring control" })
    .getByRole("button", { name: "Take over scoring" })
    .click();
  await first.getByRole("region", { name: "Scoring control" }).getByText("Scoring on this device").waitFor();
  await second.close();
});

test("an unconfirmed action retried once is applied once", async () => {
  const before = await world.server.api("/api/state");
  const turns = before.game.history.length;
  // The request reaches the server, but its answer is lost on the way back.
  let lost = 0;
  await desktop.route("**/api/action", async (route) => {
    await route.fetch();
    lost += 1;
    await route.abort("connectionreset");
  });
  const entry = desktop.getByRole("region", { name: "Score entry" });
  await entry.getByRole("textbox", { name: "Turn total" }).fill("41");
  await entry.getByRole("button", { name: "Record turn" }).click();
  await desktop
    .getByText("The desktop has not confirmed this action. Reconnect and retry it before entering another score.")
    .first()
    .waitFor();
  assert.equal(lost, 1);
  await screenshot(desktop, "desktop-uncertain");
  // The keys stay live: what they record meanwhile is held for the scorer to send.
  assert.equal(await entry.getByRole("button", { name: "Record bust" }).isDisabled(), false);
  await desktop.unroute("**/api/action");
  await desktop.getByRole("button", { name: "Retry same action" }).first().click();
  await desktop.getByRole("button", { name: "Retry same action" }).first().waitFor({ state: "detached" });
  const after = await world.server.api("/api/state");
  assert.equal(after.game.history.length, turns + 1);
  assert.equal(after.game.history.at(-1).score, 41);
  assert.equal(after.revision, before.revision + 1);
});

test("a 301 match scored dart by dart from a phone, followed live by the desktop and a second browser", async () => {
  await desktop.getByRole("button", { name: "New match" }).click();
  await desktop.getByRole("combobox", { name: "Player 1" }).fill("Cleo");
  await desktop.getByRole("combobox", { name: "Player 2" }).fill("Dev");
  await desktop.getByRole("button", { name: "301", exact: true }).click();
  await desktop.getByRole("button", { name: "First to 1" }).first().click();
  await desktop.getByRole("button", { name: "Start match" }).click();
  // The unfinished match is replaced only after confirmation.
  await desktop.getByRole("button", { name: "Replace and start" }).click();
  await desktop.getByRole("region", { name: "Score entry" }).waitFor();
  await desktop
    .getByRole("region", { name: "Scoring control" })
    .getByRole("button", { name: "Release scoring control" })
    .click();

  const phone = await world.phone();
  const watcher = await world.phone();
  await phone
    .getByRole("region", { name: "Scoring control" })
    .getByRole("button", { name: "Score on this device" })
    .click();
  await phone.getByRole("region", { name: "Scoring control" }).getByText("Scoring on this device").waitFor();
  const followers = [phone, desktop, watcher];

  const entry = phone.getByRole("region", { name: "Score entry" });
  await entry.getByRole("button", { name: "Dart by dart" }).click();
  const dart = async (multiplier, number) => {
    if (multiplier !== null)
      await entry.getByRole("group", { name: "Dart multiplier" }).getByRole("button", { name: multiplier }).click();
    await entry.getByRole("button", { name: number, exact: true }).click();
  };
  // Cleo: three treble 20s.
  await dart("Treble", "Treble 20");
  await entry.getByRole("list", { name: "Zivar in this turn" }).getByText("T20").first().waitFor();
  await screenshot(phone, "phone-dart-entry");
  await dart(null, "Treble 20");
  await dart(null, "Treble 20");
  await expectRemaining(followers, "Cleo", 121);
  // Dev: a turn total of 100 on the phone.
  await entry.getByRole("button", { name: "Turn total" }).click();
  await enterTotal(phone, 100);
  await expectRemaining(followers, "Dev", 201);
  // Cleo busts: T20, T20 leaves 1, which cannot be finished on a double.
  await entry.getByRole("button", { name: "Dart by dart" }).click();
  await dart("Treble", "Treble 20");
  await dart(null, "Treble 20");
  await expectRemaining(followers, "Cleo", 121);
  await watcher.getByText("BUST").first().waitFor();
  // Dev scores nothing.
  await entry.getByRole("button", { name: "Turn total" }).click();
  await enterTotal(phone, 0);
  await expectRemaining(followers, "Dev", 201);
  // Cleo finishes: treble 20, single 11, bull (a double).
  await entry.getByRole("button", { name: "Dart by dart" }).click();
  await dart("Treble", "Treble 20");
  await dart("Single", "Single 11");
  await entry.getByRole("button", { name: "Bull", exact: true }).click();
  for (const page of followers) {
    await page.getByText("Cleo wins the match.").waitFor();
  }
  await phone.getByText("Start a rematch from the desktop when you’re ready.").waitFor();
  await screenshot(phone, "phone-finish");
  await screenshot(watcher, "phone-watcher-finish");
  const state = await world.server.api("/api/state");
  const visits = state.game.history;
  assert.equal(state.game.winner, 0);
  assert.deepEqual(
    visits.map((v) => [v.player, v.score, v.bust, v.checkout]),
    [
      [0, 180, false, false],
      [1, 100, false, false],
      [0, 0, true, false],
      [1, 0, false, false],
      [0, 121, false, true],
    ],
  );
  assert.deepEqual(visits.at(-1).zivar, [
    { segment: 20, multiplier: 3 },
    { segment: 11, multiplier: 1 },
    { segment: 25, multiplier: 2 },
  ]);
});
