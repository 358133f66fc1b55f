// The phone that holds scoring control at the sizes phones come in, upright
// and sideways: with and without full screen and with full screen refused,
// in both entry modes, a forty-letter one-word name at the throw, the scores,
// the total, the keys or the dart grid and the record buttons all show with
// the page at its top, and stay put while a turn is entered dart by dart.
// An upright phone whose on-screen keyboard shrinks the page stays upright.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, test } from "node:test";
import { DESKTOP_VIEWPORT, outside, setFullScreen, settle, shot, SINGLES_301, World } from "./harness.mjs";
import { brokenWords } from "./words.mjs";

// The phones people score on, upright and sideways, as the page gets them:
// a browser's page area (the screen less its bars) and whole screens (full
// screen), from the smallest phone still in use to the largest.
export const PHONE_SIZES = [
  { width: 320, height: 568 },
  { width: 360, height: 640 },
  { width: 375, height: 667 },
  { width: 390, height: 664 },
  { width: 355, height: 700 },
  { width: 414, height: 736 },
  { width: 360, height: 780 },
  { width: 384, height: 832 },
  { width: 390, height: 844 },
  { width: 393, height: 873 },
  { width: 414, height: 896 },
  { width: 412, height: 915 },
  { width: 430, height: 932 },
  { width: 568, height: 320 },
  // The same phone with its browser's bars has room for the keys and the
  // record buttons only: the turn's zivar slots go below them.
  { width: 568, height: 264, keysFirst: true },
  { width: 600, height: 320 },
  { width: 640, height: 360 },
  { width: 667, height: 375 },
  { width: 740, height: 360 },
  { width: 800, height: 360 },
  { width: 844, height: 390 },
  { width: 873, height: 393 },
  { width: 896, height: 414 },
  { width: 932, height: 430 },
  { width: 1024, height: 600 },
  // A laptop or tablet opening the phone link.
  DESKTOP_VIEWPORT,
];

// Forty letters, and no break.
const LONG_NAME = "Wolfeschlegelsteinhausenbergerdorffvoral";

/** A phone page of `world` that holds scoring control, its entry panel ready. */
async function scoringPhone(world) {
  await world.server.action({ type: "release" });
  const phone = await world.phone(PHONE_SIZES[0]);
  const control = phone.getByRole("region", { name: "Scoring control" });
  await control.getByRole("button", { name: "Score on this device" }).click();
  await control.getByRole("button", { name: "Release scoring control" }).waitFor();
  const entry = phone.getByRole("region", { name: "Score entry" });
  await entry.getByRole("button", { name: "Record bust" }).and(phone.locator(":enabled")).waitFor();
  return { phone, entry };
}

/** A fixture's doubles game of forty-letter teams and players on the board, LONG_NAME's side to throw. */
async function openDoubles(world) {
  const players = [
    ["Maximiliana Wolfeschlegelsteinhausenberg", "Bea"],
    [LONG_NAME, "Zoë"],
  ];
  await world.server.action({
    type: "new_fixture",
    format: {
      id: randomUUID(),
      name: "Layout night",
      games: [{ ...SINGLES_301, kind: "doubles" }, SINGLES_301],
      singles_limit: 0,
      doubles_limit: 0,
    },
    teams: ["Sachsen-Coburg-Gotha-Hohenzollern-Sigmar", LONG_NAME].map((name, side) => ({
      id: randomUUID(),
      name,
      players: players[side],
    })),
    date: "2026-12-14",
  });
  await world.server.action({ type: "fixture_lineup", index: 0, lineup: { players, starting_side: 1 } });
  await world.server.action({ type: "start_fixture_game" });
  return scoringPhone(world);
}

/** How many lines the text of `locator` takes. */
function textLines(locator) {
  return locator.evaluate((element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
  });
}

/**
 * What the phone's scoring screen shows wrong at its present size: a score
 * or count reaching past its side card, an entry button whose label wraps,
 * or a turn heading cut after the name (only the name may be cut).
 */
async function scoringFaults(phone) {
  const faults = [];
  for (const card of await phone.getByRole("region", { name: "Match scoreboard" }).locator(".side-card").all()) {
    faults.push(...(await outside(card)));
  }
  const entry = phone.getByRole("region", { name: "Score entry" });
  for (const name of ["Record bust", "Record turn"]) {
    const lines = await textLines(entry.getByRole("button", { name }));
    if (lines !== 1) faults.push(`“${name}” takes ${lines} lines`);
  }
  const heading = await entry.getByRole("heading").evaluate((element) => {
    const text = element.lastChild;
    const range = document.createRange();
    range.setStart(text, Math.max(0, text.data.length - "’s turn".length));
    range.setEnd(text, text.data.length);
    return {
      words: range.toString(),
      right: range.getBoundingClientRect().right,
      edge: element.getBoundingClientRect().right,
    };
  });
  if (heading.right > heading.edge + 0.5) faults.push(`the heading cuts “${heading.words}”`);
  return faults;
}

/** The controls that must be on screen without scrolling, by entry mode, as the entry names them. */
const ENTRY_CONTROLS = {
  "Turn total": ["Turn total", "7", "9", "Clear total", "0", "Delete digit", "Record bust", "Record turn"],
  "Dart by dart": ["Zivar in this turn", "Single 20", "Single 16", "Single 1", "Miss", "Outer bull", "Bull"],
};

/**
 * Where the scores and the controls of the entry mode shown lie with the
 * page at its top: each rectangle, and whether the control itself is what a
 * tap at its centre reaches (nothing lies over it); and whether the page is
 * in the browser's full screen.
 */
function entryRects(phone, names) {
  return phone.evaluate((names) => {
    window.scrollTo(0, 0);
    const panel = document.querySelector("section[aria-label='Score entry']");
    const label = (element) =>
      element.getAttribute("aria-label") ??
      element.closest("label")?.firstElementChild?.textContent ??
      element.textContent.trim();
    // The scores, then the entry's controls but for its mode switch (which shares a name).
    const controls = [
      ...[...document.querySelectorAll(".side-card .remaining")].map((element, side) => [`score ${side}`, element]),
      ...[...panel.querySelectorAll(":is(button, input, ol):not(.segmented > *)")].map((element) => [
        label(element),
        element,
      ]),
    ];
    const rects = {};
    for (const [name, element] of controls) {
      if (!names.includes(name) && !name.startsWith("score ")) continue;
      const { top, bottom, left, right, height } = element.getBoundingClientRect();
      const hit = document.elementFromPoint((left + right) / 2, (top + bottom) / 2);
      rects[name] = { top, bottom, left, right, height, covered: hit === null || !element.contains(hit) };
    }
    return { rects, fullScreen: document.fullscreenElement !== null };
  }, names);
}

// A forty-letter one-word name throws first; a doubles side shows its pair
// under its name, and the fixture's score takes a line of its own.
const SCORING_GAMES = [
  ["a fixture's doubles game", "doubles", openDoubles],
  [
    "a single match",
    "match",
    async (world) => {
      await world.server.startMatch(LONG_NAME, "Bob", { startingScore: 501 });
      return scoringPhone(world);
    },
  ],
];

/**
 * Every control of the entry panel and its zivar slots with the page at its
 * top, in document order: its name, its rectangle, whether it is enabled
 * and a tap at its centre reaches it, and for a slot whether its label
 * shows whole; and the rectangle of the locked mode switch's hint, if shown.
 */
function entryBoxes(phone) {
  return phone.evaluate(() => {
    window.scrollTo(0, 0);
    const panel = document.querySelector("section[aria-label='Score entry']");
    const box = (element) => {
      const { top, bottom, left, right } = element.getBoundingClientRect();
      return { top, bottom, left, right };
    };
    const boxes = [...panel.querySelectorAll("button, input, ol, li")].map((element) => {
      const rect = box(element);
      const hit = document.elementFromPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
      const label = element.querySelector("strong");
      return {
        name: element.getAttribute("aria-label") ?? element.textContent.trim(),
        slot: element.tagName === "LI" || element.tagName === "OL",
        ...rect,
        usable: !element.disabled && hit !== null && element.contains(hit),
        enabled: !element.disabled,
        whole:
          label === null ||
          (label.scrollWidth <= label.clientWidth + 1 && element.scrollWidth <= element.clientWidth + 1),
      };
    });
    const hint = [...panel.querySelectorAll("p")].find((p) => p.textContent.startsWith("Finish this turn"));
    return {
      boxes,
      hint: hint === undefined ? null : { ...box(hint), fits: hint.scrollHeight <= hint.clientHeight + 1 },
    };
  });
}

/**
 * The turn total field as the page shows it: its rectangle, the width its
 * digits take and have, and whether a tap at its centre and on its first
 * digit reaches it; and the thrower's name's width.
 */
function totalField(phone) {
  return phone.evaluate(() => {
    const input = document.querySelector("section[aria-label='Score entry'] input");
    const { top, bottom, left, right, width } = input.getBoundingClientRect();
    const style = getComputedStyle(input);
    const context = document.createElement("canvas").getContext("2d");
    context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const inside = left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const reaches = (x) => {
      const hit = document.elementFromPoint(x, (top + bottom) / 2);
      return hit === input;
    };
    return {
      top,
      bottom,
      width,
      digits: context.measureText(input.value).width,
      room,
      reached: reaches((left + right) / 2) && reaches(inside + 4),
      name: document.querySelector(".entry-thrower").getBoundingClientRect().width,
    };
  });
}

// Each layout's turn, dart by dart: the buttons pressed for each dart and the
// slot's label it shows; the third dart ends the turn. Between them they show
// the longest labels in each slot that keeps one.
const DART_TURNS = [
  [
    [["Bull"], "BULL"],
    [["Treble", "Treble 20"], "T20"],
    [["Double", "Double 20"], null],
  ],
  [
    [["Treble", "Treble 20"], "T20"],
    [["Outer bull"], "25"],
    [["Miss"], null],
  ],
  [
    [["Miss"], "MISS"],
    [["Double", "Double 20"], "D20"],
    [["Bull"], null],
  ],
];

/** The world of the calling test file, opened before its tests and closed after them. */
function fileWorld() {
  let world;
  before(async () => {
    world = await World.open();
  });
  after(async () => {
    await world?.close();
  });
  return () => world;
}

// Each function below defines the tests of one file: a file's tests share
// one time-out, and each table is long.

/** The table's test for the phone upright or `sideways` with the game of `slug` on the board. */
export function phoneSizeTests(sideways, slug) {
  const theWorld = fileWorld();
  for (const [kind, , open] of SCORING_GAMES.filter((game) => game[1] === slug)) {
    const sizes = PHONE_SIZES.filter(({ width, height }) => width > height === sideways);
    test(`the phone with control shows the scores, the total, the keys and the record buttons without scrolling at every phone size ${sideways ? "sideways" : "upright"}, in every layout, before and after the first visit of ${kind}`, async () => {
      const { phone, entry } = await open(theWorld());
      const total = entry.getByRole("textbox", { name: "Turn total" });
      // Where each control lay before the first visit, per size and layout.
      const first = new Map();
      for (const visit of ["before the first visit", "after the first visit"]) {
        const pristine = visit === "before the first visit";
        if (!pristine) {
          await total.fill("60");
          await entry.getByRole("button", { name: "Record turn" }).click();
          await total.and(phone.locator("[value='']")).waitFor();
        }
        // Browsers that refuse full screen are the iPhones' and some Androids'.
        for (const layout of ["normal", "full screen", "full screen refused"]) {
          await setFullScreen(phone, layout !== "normal", { refused: layout === "full screen refused" });
          for (const [mode, names] of Object.entries(ENTRY_CONTROLS)) {
            await entry.getByRole("button", { name: mode }).click();
            await entry.getByRole("button", { name: mode, pressed: true }).waitFor();
            for (const { keysFirst = false, ...viewport } of sizes) {
              await phone.setViewportSize(viewport);
              await settle(phone);
              const where = `${kind}, ${viewport.width}×${viewport.height}, ${layout}, ${mode}, ${visit}`;
              if (mode === "Turn total") {
                if (pristine) await shot(phone, `layout-phone-${slug}-${layout.replaceAll(" ", "-")}`);
                assert.deepEqual(await scoringFaults(phone), [], where);
              }
              const { rects, fullScreen } = await entryRects(phone, names);
              assert.equal(fullScreen, layout === "full screen", where);
              assert.deepEqual(Object.keys(rects).sort(), [...names, "score 0", "score 1"].sort(), where);
              for (const [name, rect] of Object.entries(rects)) {
                if (keysFirst && name === "Zivar in this turn") continue;
                assert.ok(
                  rect.top >= 0 && rect.bottom <= viewport.height && rect.left >= 0 && rect.right <= viewport.width,
                  `${where}: ${name} lies at ${Math.round(rect.top)}–${Math.round(rect.bottom)} of ${viewport.height}`,
                );
                assert.ok(!rect.covered, `${where}: ${name} is covered`);
              }
              // A key stays a key a thumb can hit.
              const keyName = mode === "Turn total" ? "7" : "Single 20";
              const least = keysFirst ? 24 : 28;
              assert.ok(rects[keyName].height >= least, `${where}: ${keyName} is ${rects[keyName].height} px high`);
              const key = `${viewport.width}×${viewport.height}/${layout}/${mode}`;
              if (pristine) first.set(key, rects);
              // Nothing moves under the thumb from one visit to the next.
              for (const name of ["7", "Record turn", "Bull"].filter((name) => name in rects)) {
                assert.deepEqual(rects[name], first.get(key)[name], `${where}: ${name} moved`);
              }
              if (layout !== "normal") {
                // Full screen gives the entry more room, never less.
                const normal = first.get(`${viewport.width}×${viewport.height}/normal/${mode}`);
                assert.ok(
                  rects[keyName].height >= normal[keyName].height,
                  `${where}: keys of ${rects[keyName].height} px, ${normal[keyName].height} px without full screen`,
                );
              }
            }
          }
          await entry.getByRole("button", { name: "Turn total" }).click();
          await setFullScreen(phone, false);
        }
      }
      await phone.close();
    });
  }
}

/**
 * The phone upright or `sideways` entering turns dart by dart at every size;
 * upright, also with its on-screen keyboard open.
 */
export function dartEntryTests(sideways) {
  const theWorld = fileWorld();
  test(`dart by dart no key moves, no label breaks inside a word and every key stays on screen while a turn's zivar are entered, with the mode switch's hint shown, at every phone size ${sideways ? "sideways" : "upright"}, in every layout`, async () => {
    const world = theWorld();
    await world.server.startMatch(LONG_NAME, "Bob", { startingScore: 501 });
    const { phone, entry } = await scoringPhone(world);
    const sizes = PHONE_SIZES.filter(({ width, height }) => width > height === sideways);
    const slots = entry.getByRole("list", { name: "Zivar in this turn" }).getByRole("listitem");
    const throwers = [LONG_NAME, "Bob"];
    await entry.getByRole("button", { name: "Dart by dart" }).click();
    for (const [turn, layout] of ["normal", "full screen", "full screen refused"].entries()) {
      await setFullScreen(phone, layout !== "normal", { refused: layout === "full screen refused" });
      // Where each control lay before the turn's first dart, per size.
      const first = new Map();
      for (let darts = 0; darts <= 3; darts += 1) {
        if (darts > 0) {
          const [presses, label] = DART_TURNS[turn][darts - 1];
          for (const name of presses) await entry.getByRole("button", { name, exact: true }).click();
          // The hint follows the saved dart, not the tap: wait for the slot's save.
          if (label !== null) {
            const slot = slots.nth(darts - 1);
            await slot.getByText(label, { exact: true }).waitFor();
            await slot.getByText(`DART ${darts}`, { exact: true }).waitFor();
          } else await entry.getByRole("heading", { name: `${throwers[(turn + 1) % 2]}’s turn` }).waitFor();
          await entry.getByRole("button", { name: "Miss" }).and(phone.locator(":enabled")).waitFor();
        }
        for (const { keysFirst = false, ...viewport } of sizes) {
          await phone.setViewportSize(viewport);
          await settle(phone);
          const where = `${viewport.width}×${viewport.height}, ${layout}, ${darts} zivar entered`;
          if (darts > 0 && darts < 3) await shot(phone, `phone-darts-${layout.replaceAll(" ", "-")}-${darts}`);
          const { boxes, hint } = await entryBoxes(phone);
          const at = (box) =>
            `${Math.round(box.top)}–${Math.round(box.bottom)} × ${Math.round(box.left)}–${Math.round(box.right)}`;
          const onScreen = (box) =>
            box.top >= -0.5 &&
            box.bottom <= viewport.height + 0.5 &&
            box.left >= -0.5 &&
            box.right <= viewport.width + 0.5;
          for (const box of boxes) {
            assert.ok(box.whole, `${where}: ${box.name} is cut`);
            if (keysFirst && box.slot) continue;
            assert.ok(onScreen(box), `${where}: ${box.name} lies at ${at(box)}`);
            // A locked control may lie under the reason it is locked.
            if (box.enabled) assert.ok(box.usable, `${where}: ${box.name} is covered`);
          }
          assert.equal(hint !== null, darts === 1 || darts === 2, `${where}: the hint`);
          if (hint !== null) {
            assert.ok(onScreen(hint), `${where}: the hint lies at ${at(hint)}`);
            assert.ok(hint.fits, `${where}: the hint runs out of its box`);
          }
          assert.deepEqual(await brokenWords(entry, ".entry-heading h2, .entry-thrower"), [], where);
          const key = `${viewport.width}×${viewport.height}`;
          if (darts === 0) first.set(key, boxes);
          const before = first.get(key);
          assert.equal(boxes.length, before.length, `${where}: the controls shown`);
          for (const [i, box] of boxes.entries()) {
            const moved = ["top", "bottom", "left", "right"].some((side) => Math.abs(box[side] - before[i][side]) > 1);
            assert.ok(!moved, `${where}: ${box.name} moved from ${at(before[i])} to ${at(box)}`);
          }
        }
      }
      await setFullScreen(phone, false);
    }
    await phone.close();
  });

  if (sideways) return;
  // Browsers that resize the page when the on-screen keyboard opens leave
  // an upright phone's page wider than high.
  test("an upright phone whose keyboard shrinks the page keeps the upright layout, its total field wide, its digits shown and nothing over it", async () => {
    const world = theWorld();
    await world.server.startMatch(LONG_NAME, "Bob", { startingScore: 501 });
    const { phone, entry } = await scoringPhone(world);
    await entry.getByRole("button", { name: "Turn total" }).click();
    const field = entry.getByRole("textbox", { name: "Turn total" });
    for (const [upright, keyboard] of [
      [
        { width: 360, height: 640 },
        { width: 360, height: 330 },
      ],
      [
        { width: 390, height: 844 },
        { width: 390, height: 400 },
      ],
    ]) {
      await phone.setViewportSize(upright);
      await settle(phone);
      await field.click();
      await field.fill("");
      await phone.keyboard.type("140");
      await phone.setViewportSize(keyboard);
      await settle(phone);
      // The browser brings the focused field into view above the keyboard.
      await field.evaluate((input) => input.scrollIntoView({ block: "nearest" }));
      const where = `${upright.width}×${upright.height} with the keyboard open (${keyboard.width}×${keyboard.height})`;
      assert.equal(await field.evaluate((input) => input === document.activeElement), true, where);
      const shown = await totalField(phone);
      await shot(phone, "phone-keyboard-open");
      assert.ok(shown.width >= 100, `${where}: the total field is ${shown.width} px wide`);
      assert.ok(shown.digits <= shown.room, `${where}: the digits take ${shown.digits} px of ${shown.room}`);
      assert.ok(shown.reached, `${where}: something lies over the total field`);
      assert.ok(
        shown.top >= 0 && shown.bottom <= keyboard.height,
        `${where}: the field lies at ${shown.top}–${shown.bottom}`,
      );
      assert.ok(shown.name >= 40, `${where}: the thrower's name is ${shown.name} px wide`);
      assert.deepEqual(await scoringFaults(phone), [], where);
      assert.deepEqual(
        await brokenWords(phone.locator(".app-shell"), ".side-name, .entry-heading h2, .entry-thrower"),
        [],
        where,
      );
      assert.equal(await phone.evaluate(() => document.documentElement.scrollWidth), keyboard.width, where);
    }
    await phone.close();
  });
}
