// A desk scorer closes a dialog with the mouse or Escape, or changes a
// fixture game's first throw, and types on. At 1200×740, with the key 0 ms
// and 300 ms after the click, with fast answers and with requests reaching
// the server late: the focus a dialog gives back to the button that opened
// it counts as that click, so Enter records the field and opens nothing;
// a total typed before or after a first-throw change is recorded whole for
// the side that then throws first.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  DESKTOP_VIEWPORT,
  fixtureGameStarted,
  focusedControl,
  shot,
  singlesFixtureStarted,
  SINGLES_301,
  slowSaves,
  takeControl,
  typeKeys,
  World,
} from "./harness.mjs";

let world;
before(async () => {
  world = await World.open();
});
after(async () => {
  await world?.close();
});

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/** The key 0 ms or 300 ms after the click; answers fast, or each request reaching the server 600 ms late. */
const TIMINGS = [
  { after: 0, late: 0 },
  { after: 300, late: 0 },
  { after: 0, late: 600 },
  { after: 300, late: 600 },
];
const timing = ({ after, late }) => `${after} ms after the click, ${late === 0 ? "fast answers" : "requests late"}`;

/** A fresh desk scoring `start` (a match of Ann and Bob unless told) with control. */
async function scoringDesk(start = () => world.server.startMatch("Ann", "Bob")) {
  await start();
  const desk = await world.desktop(DESKTOP_VIEWPORT);
  await takeControl(desk);
  const entry = desk.getByRole("region", { name: "Score entry" });
  return { desk, entry, field: entry.getByRole("textbox", { name: "Turn total" }) };
}

/** Waits until the server's game satisfies `done`, and returns it. */
const serverReaches = async (done, what) => (await world.server.reaches(done, what)).game;

/** After the keys: no dialog open, nothing more recorded, the field empty. */
async function settledAfter(desk, field, count) {
  await field.and(desk.locator("[value='']")).waitFor();
  await sleep(300);
  assert.equal(await desk.locator("dialog[open]").count(), 0, "a dialog is open");
  assert.equal((await world.server.api("/api/state")).game.history.length, count, "a further visit was recorded");
}

const rulesDialog = (desk) => desk.getByRole("dialog", { name: "Edit current game rules" });

const DIALOGS = [
  {
    name: "Edit rules closed with its ×",
    open: (desk) => desk.getByRole("button", { name: "Edit rules" }).click(),
    close: (desk) => rulesDialog(desk).getByRole("button", { name: "Close rules" }).click(),
    keys: "⏎26⏎",
    left: 475,
  },
  {
    name: "26 typed, then Edit rules closed with Escape",
    before: "26",
    open: (desk) => desk.getByRole("button", { name: "Edit rules" }).click(),
    close: async (desk) => {
      await rulesDialog(desk).waitFor();
      await desk.keyboard.press("Escape");
    },
    keys: "⏎",
    left: 475,
  },
  {
    // Its starting score's list opened and closed unchosen, each with Escape.
    name: "Edit rules closed with Escape after its dropdown was clicked",
    open: (desk) => desk.getByRole("button", { name: "Edit rules" }).click(),
    close: async (desk) => {
      const dialog = rulesDialog(desk);
      await dialog.getByLabel("Starting score").click();
      await desk.keyboard.press("Escape");
      await desk.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    },
    keys: "26⏎",
    left: 475,
  },
  {
    name: "26 typed, then 301 saved in Edit rules",
    before: "26",
    open: (desk) => desk.getByRole("button", { name: "Edit rules" }).click(),
    close: async (desk) => {
      const dialog = rulesDialog(desk);
      await dialog.getByLabel("Starting score").selectOption("301");
      await dialog.getByRole("button", { name: "Save rules" }).click();
      // The dialog is the scorer's until it closes.
      await dialog.waitFor({ state: "detached" });
    },
    keys: "⏎",
    left: 275,
  },
  {
    name: "Connect phone closed with its ×",
    open: (desk) => desk.getByRole("button", { name: "Connect phone" }).click(),
    close: (desk) =>
      desk.getByRole("dialog", { name: "Connect phone" }).getByRole("button", { name: "Close dialog" }).click(),
    keys: "⏎26⏎",
    left: 475,
  },
  {
    name: "Software updates closed with its ×",
    open: (desk) => desk.getByRole("button", { name: "Software updates" }).click(),
    close: (desk) =>
      desk.getByRole("dialog", { name: "Software updates" }).getByRole("button", { name: "Close updates" }).click(),
    keys: "⏎26⏎",
    left: 475,
  },
  {
    name: "Team rosters closed with its ×, in a fixture game",
    start: () => fixtureGameStarted(world.server),
    open: (desk) => desk.getByRole("button", { name: "Team rosters" }).click(),
    close: (desk) =>
      desk.getByRole("dialog", { name: "Edit fixture rosters" }).getByRole("button", { name: "Close dialog" }).click(),
    keys: "⏎26⏎",
    left: 275,
  },
];

for (const dialog of DIALOGS) {
  for (const when of TIMINGS) {
    test(`${dialog.name}, then ${dialog.keys} typed ${timing(when)}: Enter records the field`, async () => {
      const { desk, field } = await scoringDesk(dialog.start);
      if (dialog.before !== undefined) {
        await field.click();
        await typeKeys(desk, dialog.before);
      }
      if (when.late > 0) await slowSaves(desk, when.late);
      await dialog.open(desk);
      await dialog.close(desk);
      if (when.after > 0) await sleep(when.after);
      await typeKeys(desk, dialog.keys);
      const game = await serverReaches((g) => g.history.length === 1, "the first side’s 26");
      assert.deepEqual(
        game.history.map((v) => [v.player, v.score]),
        [[0, 26]],
      );
      assert.equal(game.scores[0], dialog.left);
      await settledAfter(desk, field, 1);
      await desk.close();
    });
  }
}

test("the Connect phone dialog keeps its close button where it first showed as its panel loads", async () => {
  const { desk } = await scoringDesk();
  // The phone links answer late: the dialog shows before its panel has them.
  await desk.route("**/api/admin/config", async (route) => {
    await sleep(400);
    await route.continue();
  });
  await desk.getByRole("button", { name: "Connect phone" }).click();
  const dialog = desk.getByRole("dialog", { name: "Connect phone" });
  const close = dialog.getByRole("button", { name: "Close dialog" });
  const first = await close.boundingBox();
  await dialog.getByRole("button", { name: "Reset phone pairing" }).waitFor();
  await dialog.locator("img, svg").first().waitFor();
  const loaded = await close.boundingBox();
  await shot(desk, "desk-keys-connect-phone");
  assert.deepEqual(loaded, first);
  await desk.close();
});

// The fixture game's first throw: Ann (Lions) throws first, the scorer gives it to Dan (Tigers).
const firstThrowButton = (desk) =>
  desk.getByRole("group", { name: "Current game first throw" }).getByRole("button").nth(1);

for (const { name, before, keys } of [
  { name: "26 typed, then the first throw given to Dan, then ⏎", before: "26", keys: "⏎" },
  { name: "the first throw given to Dan, then 26⏎", before: "", keys: "26⏎" },
]) {
  for (const when of TIMINGS) {
    test(`${name} ${timing(when)}: Dan’s 26 is recorded`, async () => {
      const { desk, field } = await scoringDesk(() => fixtureGameStarted(world.server));
      if (before !== "") {
        await field.click();
        await typeKeys(desk, before);
      }
      if (when.late > 0) await slowSaves(desk, when.late);
      await firstThrowButton(desk).click();
      if (when.after > 0) await sleep(when.after);
      await typeKeys(desk, keys);
      const game = await serverReaches((g) => g.history.length === 1, "Dan’s 26");
      assert.deepEqual(
        game.history.map((v) => [v.player, v.score]),
        [[1, 26]],
      );
      assert.equal(game.config.starting_player, 1);
      await settledAfter(desk, field, 1);
      await desk.close();
    });
  }
}

// A lineup's dropdown on the fixture sheet, clicked (its open list takes
// the keys unseen by the page) or reached from the keyboard (the page sees
// the digits it takes), then 2 typed, then a drop turns it off and 6⏎ is
// typed on: no part of 26 is recorded, and what the page saw is named.
for (const { name, reach, word } of [
  {
    name: "clicked",
    reach: (dropdown) => dropdown.click(),
    word: "Not entered: 6. A control you were typing in closed under it.",
  },
  {
    name: "reached from the keyboard",
    reach: (dropdown) => dropdown.focus(),
    word: "Not entered: 26. A control you were typing in closed under it.",
  },
]) {
  test(`a total begun in a lineup’s dropdown ${name}, which a drop turns off, is not finished in the total field`, async () => {
    const { desk, entry, field } = await scoringDesk(() => fixtureGameStarted(world.server));
    const dropdown = desk.getByLabel("Lions player 1");
    await reach(dropdown);
    await typeKeys(desk, "2");
    await world.server.duringDrop(desk, async () => {
      await dropdown.and(desk.locator(":disabled")).waitFor();
      await typeKeys(desk, "6⏎");
      await entry.getByRole("status").filter({ hasText: word }).waitFor();
      await shot(desk, `desk-keys-dropdown-drop-${name.split(" ")[0]}`);
    });
    await sleep(500);
    const named = async () =>
      (await entry.getByRole("status").allTextContents()).filter((text) => /Not entered|Not sent/.test(text));
    assert.deepEqual(await named(), [word]);
    assert.equal((await world.server.api("/api/state")).game.history.length, 0, "part of the total was recorded");
    assert.equal(await dropdown.inputValue(), "", "the dropdown took a player");
    // The server came back without the desk in control: it takes it again,
    // and the next total is a total of its own.
    await takeControl(desk);
    assert.deepEqual(await named(), [word]);
    await typeKeys(desk, "26⏎");
    const game = await serverReaches((g) => g.history.length === 1, "Ann’s 26");
    assert.deepEqual(
      game.history.map((v) => [v.player, v.score]),
      [[0, 26]],
    );
    await settledAfter(desk, field, 1);
    assert.deepEqual(await named(), []);
    await desk.close();
  });
}

// A game moved on the fixture sheet with the mouse while another is scored:
// the keyboard follows the moved game to its new row, as clicked, so a
// bare Enter after it is the field's and moves no game again, and a total
// typed on is recorded whole.
test("a Move arrow clicked beside the game in play leaves Enter and the keys with the total field", async () => {
  const { desk } = await scoringDesk(() =>
    singlesFixtureStarted(
      world.server,
      ["Lions", ["Ann", "Bea"]],
      ["Tigers", ["Dan", "Ed"]],
      [["Ann", "Dan"]],
      [301, 301, 501].map((starting_score) => ({ ...SINGLES_301, starting_score })),
    ),
  );
  const sheet = desk.getByRole("region", { name: "Fixture sheet" });
  const order = async () =>
    (await world.server.api("/api/state")).fixture.format.games.map((game) => game.starting_score);
  await sheet.getByRole("button", { name: "Move game 3 up" }).click();
  // The moved game's up arrow is off beside the game in play; its down arrow takes the focus.
  await sheet
    .getByRole("button", { name: "Move game 2 down" })
    .and(desk.locator(":focus"))
    .waitFor()
    .catch(async () => assert.fail(`the focus is on ${await focusedControl(desk)}`));
  assert.deepEqual(await order(), [301, 501, 301]);
  await typeKeys(desk, "⏎");
  await sleep(500);
  assert.deepEqual(await order(), [301, 501, 301], "Enter moved a game again");
  await typeKeys(desk, "26⏎");
  const game = await serverReaches((g) => g.history.length === 1, "Ann’s 26");
  assert.deepEqual(
    game.history.map((v) => [v.player, v.score]),
    [[0, 26]],
  );
  assert.deepEqual(await order(), [301, 501, 301]);
  await desk.close();
});
