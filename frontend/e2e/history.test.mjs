// Match setup memory and the History tab in real Chromium against the real
// server: remembered names, search with LIKE wildcards, paging, viewing and
// reopening a saved match.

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

test("match setup remembers the last match and the names used", async () => {
  await desktop.getByRole("button", { name: "New match" }).click();
  await desktop.getByRole("heading", { name: "Set up a match" }).waitFor();
  // No memory yet: the defaults.
  assert.equal(await desktop.getByRole("combobox", { name: "Player 1" }).inputValue(), "");
  // Each section title inside its card, below the border, as the desktop window's WebKit draws it too.
  const titlesInside = await desktop.locator(".setup-panel").evaluateAll((cards) =>
    cards.map((card) => {
      const outer = card.getBoundingClientRect();
      const title = card.querySelector("legend").getBoundingClientRect();
      const border = parseFloat(getComputedStyle(card).borderTopWidth);
      return [
        card.querySelector("legend").textContent,
        title.top >= outer.top + border && title.bottom <= outer.bottom,
      ];
    }),
  );
  assert.deepEqual(titlesInside, [
    ["Players", true],
    ["Format", true],
    ["Throws first", true],
  ]);
  await screenshot(desktop, "desktop-setup-empty");
  await desktop.getByRole("combobox", { name: "Player 1" }).fill("Eve");
  await desktop.getByRole("combobox", { name: "Player 2" }).fill(" eve ");
  await desktop.getByText("Choose different player names.").waitFor();
  assert.equal(await desktop.getByRole("button", { name: "Start match" }).isDisabled(), true);
  await desktop.getByRole("combobox", { name: "Player 2" }).fill("Finn");
  await desktop.getByRole("button", { name: "301", exact: true }).click();
  await desktop.getByRole("group", { name: "Match format" }).getByRole("button", { name: "Sets" }).click();
  await desktop.getByRole("region", { name: "Match summary" }).getByText("Eve throws first").waitFor();
  await desktop.getByRole("button", { name: "Start match" }).click();
  await desktop.getByRole("region", { name: "Score entry" }).waitFor();

  // After a reload the form opens with the last config and offers the names.
  await desktop.reload();
  await desktop.getByRole("button", { name: "New match" }).click();
  await desktop.getByRole("heading", { name: "Set up a match" }).waitFor();
  assert.equal(await desktop.getByRole("combobox", { name: "Player 1" }).inputValue(), "Eve");
  assert.equal(await desktop.getByRole("combobox", { name: "Player 2" }).inputValue(), "Finn");
  assert.equal(await desktop.getByRole("button", { name: "Sets", exact: true }).getAttribute("aria-pressed"), "true");
  await desktop.getByRole("combobox", { name: "Player 1" }).fill("");
  // Typing opened the list; Escape closes it and the toggle opens it again.
  await desktop.getByRole("combobox", { name: "Player 1" }).press("Escape");
  await desktop.getByRole("listbox").waitFor({ state: "detached" });
  await desktop.getByRole("button", { name: "Show saved players for player 1" }).click();
  const list = desktop.getByRole("listbox", { name: "Player 1 saved players" });
  // Finn is chosen in the other field, so only Eve is offered.
  await list.getByRole("option", { name: "Eve" }).waitFor();
  assert.deepEqual(await list.getByRole("option").allInnerTexts(), ["Eve"]);
  await screenshot(desktop, "desktop-setup-memory");
  await list.getByRole("option", { name: "Eve" }).click();
  assert.equal(await desktop.getByRole("combobox", { name: "Player 1" }).inputValue(), "Eve");
  await desktop.getByRole("button", { name: "Back" }).click();
});

test("history search treats % and _ as text, pages through records and reopens one", async () => {
  // Eve vs Finn is active; 33 more matches push it and others into History.
  await world.server.startMatch("Pct%_Under", "Zed", { startingScore: 301 });
  await world.server.startMatch("Pctxx Under", "Zed", { startingScore: 301 });
  for (let i = 1; i <= 31; i += 1) await world.server.startMatch(`Player ${i}`, `Rival ${i}`, { startingScore: 301 });

  await desktop.getByRole("button", { name: "History", exact: true }).click();
  const list = desktop.getByRole("region", { name: "Saved matches and fixtures" });
  const records = list.locator(".record-button");
  await records.first().waitFor();
  assert.equal(await records.count(), 30);
  await list.getByText("Page 1").waitFor();
  await screenshot(desktop, "desktop-history");
  await list.getByRole("button", { name: "Next records" }).click();
  await list.getByText("Page 2").waitFor();
  await desktop.waitForFunction(() => document.querySelectorAll(".record-button").length === 4);
  assert.equal(await list.getByRole("button", { name: "Next records" }).isDisabled(), true);
  await list.getByRole("button", { name: "Previous records" }).click();
  await list.getByText("Page 1").waitFor();

  // The wildcards of SQL LIKE are matched as themselves.
  const search = list
    .getByRole("searchbox", { name: "Search match players or teams" })
    .or(list.getByRole("textbox", { name: "Search match players or teams" }));
  await search.fill("Pct%_Under");
  await desktop.waitForFunction(() => document.querySelectorAll(".record-button").length === 1);
  await records.filter({ hasText: "Pct%_Under vs Zed" }).waitFor();
  await search.fill("%");
  await desktop.waitForFunction(() => document.querySelectorAll(".record-button").length === 1);
  await search.fill("_");
  await desktop.waitForFunction(() => document.querySelectorAll(".record-button").length === 1);
  await search.fill("zzz-nothing");
  await list.getByText("No matching records.").waitFor();
  await search.fill("Eve");
  await records.filter({ hasText: "Eve vs Finn" }).waitFor();

  // View the saved match, then reopen it: the current one is unfinished, so it asks.
  await records.filter({ hasText: "Eve vs Finn" }).click();
  const detail = desktop.getByRole("region", { name: "Saved record details" });
  await detail.getByRole("heading", { name: "Eve vs Finn" }).waitFor();
  await detail.getByRole("button", { name: "Continue match" }).waitFor();
  await screenshot(desktop, "desktop-history-record");
  await detail.getByRole("button", { name: "Continue match" }).click();
  const dialog = desktop.getByRole("dialog", { name: "Switch the active match or fixture?" });
  await dialog.getByRole("button", { name: "Save current and switch" }).click();
  await desktop.getByRole("region", { name: "Score entry" }).waitFor();
  await desktop.getByRole("article", { name: "Eve scoreboard" }).waitFor();
  const state = await world.server.api("/api/state");
  assert.deepEqual(state.game.config.players, ["Eve", "Finn"]);
  assert.equal(state.game.config.sets_to_win, 3);
});
