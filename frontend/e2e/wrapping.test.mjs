// Texts that wrap or are cut keep what sits beside them in place: the
// control box's icon beside a status on two lines, the words after a cut
// thrower name, the wizard's fields beside a label on two lines.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { SHOTS, takeControl, World } from "./harness.mjs";

/** Forty letters and no space: the most the player field takes. */
const LONG = "Wolfeschlegelsteinhausenbergerdorffvoral";

let world;
before(async () => {
  world = await World.open();
});
after(async () => {
  await world?.close();
});

/** Saves the page at its own size into the screenshot folder, when one is set. */
async function shot(page, name) {
  if (SHOTS === "") return;
  mkdirSync(SHOTS, { recursive: true });
  const { width, height } = page.viewportSize();
  await page.screenshot({ path: join(SHOTS, `${name}-${width}x${height}.png`) });
}

async function settle(page) {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

/** Portrait phones, one at 200 % zoom, sideways phones and the desk. */
const SIZES = [
  // 200 % zoom on a 390-px phone.
  { width: 195, height: 422 },
  { width: 320, height: 568 },
  { width: 360, height: 640 },
  { width: 640, height: 360 },
  { width: 844, height: 390 },
];

test("the control box's phone icon keeps its size beside a status on two lines", async () => {
  await world.server.startMatch(LONG, "Bob");
  await world.server.action({ type: "release" });
  const holder = await world.phone();
  await takeControl(holder);
  const phone = await world.phone();
  const control = phone.getByRole("region", { name: "Scoring control" });
  await control.getByText("Another phone has control").waitFor();
  let wrapped = 0;
  for (const size of SIZES) {
    await phone.setViewportSize(size);
    await settle(phone);
    const { icon, lines } = await control.locator(".control-status").evaluate((status) => {
      const box = status.querySelector("svg").getBoundingClientRect();
      const text = status.querySelector("span");
      const lineHeight = parseFloat(getComputedStyle(text).lineHeight);
      return {
        icon: { width: box.width, height: box.height },
        lines: Math.round(text.getBoundingClientRect().height / lineHeight),
      };
    });
    if (lines > 1) wrapped += 1;
    assert.deepEqual(icon, { width: 18, height: 18 }, `the icon at ${size.width}×${size.height}`);
    await shot(phone, "control-another-phone");
  }
  assert.ok(wrapped > 0, "the status wraps at some size");
  await holder.close();
  await phone.close();
});

/**
 * How many blank pixel columns a screenshot of `locator` shows just left of
 * the page's `x`: from the last column with ink to `x`. The picture is
 * decoded in a blank page of the same browser.
 */
async function blankBefore(locator, x) {
  const png = (await locator.screenshot()).toString("base64");
  const box = await locator.boundingBox();
  const scratch = await locator.page().context().newPage();
  try {
    return await scratch.evaluate(
      async ({ png, until }) => {
        const image = new Image();
        image.src = `data:image/png;base64,${png}`;
        await image.decode();
        const canvas = document.createElement("canvas");
        canvas.width = image.width;
        canvas.height = image.height;
        const context = canvas.getContext("2d");
        context.drawImage(image, 0, 0);
        const { data, width, height } = context.getImageData(0, 0, image.width, image.height);
        const light = (x, y) =>
          data[(y * width + x) * 4] + data[(y * width + x) * 4 + 1] + data[(y * width + x) * 4 + 2];
        const background = light(0, 0);
        let last = -1;
        for (let x = 0; x < until; x += 1) {
          for (let y = 0; y < height; y += 1) {
            if (Math.abs(light(x, y) - background) > 150) {
              last = x;
              break;
            }
          }
        }
        return until - (last + 1);
      },
      { png, until: Math.round(x - box.x) },
    );
  } finally {
    await scratch.close();
  }
}

test("the words after a cut thrower name follow its “…” with no blank between", async () => {
  await world.server.startMatch(LONG, "Bob");
  await world.server.action({ type: "release" });
  const phone = await world.phone();
  await takeControl(phone);
  const heading = phone.getByRole("heading", { name: `${LONG}’s turn` });
  let cut = 0;
  for (const size of [...SIZES, { width: 568, height: 320 }]) {
    await phone.setViewportSize(size);
    await settle(phone);
    const shown = await heading.evaluate((h2) => {
      const name = h2.querySelector(".entry-thrower");
      const after = document.createRange();
      after.selectNodeContents(h2.lastChild);
      const nameBox = name.getBoundingClientRect();
      const afterBox = after.getBoundingClientRect();
      return {
        cut: name.scrollWidth > name.clientWidth,
        afterLeft: afterBox.left,
        sameLine: Math.abs(afterBox.top - nameBox.top) < 4,
      };
    });
    assert.equal(shown.sameLine, true, `one line at ${size.width}×${size.height}`);
    if (!shown.cut) continue;
    cut += 1;
    // A letter's own side bearings leave a pixel or two; a cut letter's room leaves more.
    const blank = await blankBefore(heading, shown.afterLeft);
    assert.ok(blank <= 3, `${blank} blank pixels before “’s turn” at ${size.width}×${size.height}`);
    await shot(phone, "entry-heading-cut");
  }
  assert.ok(cut > 0, "the name is cut at some size");
  await phone.close();
});

test("the wizard's fields in a row line up when a label beside them wraps", async () => {
  const desktop = await world.desktop();
  await desktop.getByRole("navigation", { name: "Workspace" }).getByRole("button", { name: "Home" }).click();
  await desktop.getByRole("button", { name: "New fixture" }).first().click();
  const group = desktop.getByRole("region", { name: "Singles group 1" });
  await group.getByText("Team points per game won").waitFor();
  let wrapped = 0;
  for (const size of [
    { width: 1200, height: 740 },
    { width: 1000, height: 740 },
    { width: 390, height: 844 },
  ]) {
    await desktop.setViewportSize(size);
    await settle(desktop);
    // Each field's label, control and the lines of its label, in rows by the control's top.
    const fields = await group.locator(".format-group-fields > .field").evaluateAll((labels) =>
      labels.map((field) => {
        const label = field.querySelector("span");
        const control = field.querySelector("input, select").getBoundingClientRect();
        return {
          label: label.textContent,
          lines: Math.round(label.getBoundingClientRect().height / parseFloat(getComputedStyle(label).lineHeight)),
          left: Math.round(control.left),
          top: Math.round(control.top),
        };
      }),
    );
    const points = fields.find((field) => field.label === "Team points per game won");
    if (points.lines > 1) wrapped += 1;
    // The fields of one row are those whose controls sit left to right after the row's first.
    const rows = [];
    for (const field of fields) {
      const row = rows.at(-1);
      if (row !== undefined && field.left > row.at(-1).left) row.push(field);
      else rows.push([field]);
    }
    for (const row of rows) {
      const tops = row.map((field) => `${field.label} ${field.top}`);
      const expected = row.map((field) => `${field.label} ${row[0].top}`);
      assert.deepEqual(tops, expected, `at ${size.width}×${size.height}`);
    }
    await shot(desktop, "wizard-format-fields");
  }
  assert.ok(wrapped > 0, "the points label wraps at some size");
  await desktop.close();
});
