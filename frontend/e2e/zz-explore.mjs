import { randomUUID } from "node:crypto";
import { World } from "./harness.mjs";
const world = await World.open();
try {
  const game = { kind: "singles", starting_score: 301, finish_rule: "double", legs_to_win: 1, sets_to_win: null, points: 1 };
  await world.server.action({ type: "new_fixture", format: { id: randomUUID(), name: "Phone night", games: [game, game], singles_limit: 0, doubles_limit: 0 },
    teams: [{ id: randomUUID(), name: "Lions", players: ["Ann"] }, { id: randomUUID(), name: "Tigers", players: ["Bob"] }], date: "2026-12-14" });
  await world.server.action({ type: "fixture_lineup", index: 0, lineup: { players: [["Ann"], ["Bob"]], starting_side: 0 } });
  await world.server.action({ type: "start_fixture_game" });
  await world.server.action({ type: "release" });
  const p = await world.phone({width:360,height:640});
  await p.getByRole("button", { name: "Score on this device" }).click();
  await p.getByRole("button", { name: "Release scoring control" }).waitFor();
  for (const fs of [false, true]) {
  if (fs) { await p.getByRole("button", { name: "Full screen" }).click(); await p.waitForTimeout(300); }
  for (const mode of ["Turn total", "Dart by dart"]) {
  await p.getByRole("button", { name: mode }).click();
  await p.screenshot({ path: `/tmp/pl/p-${fs}-${mode[0]}.png` });
  const dump = await p.evaluate(() => [...document.querySelectorAll(".app-header, .fixture-summary, .screen-heading, .scoreboard, .score-entry, .score-entry > *, .total-entry > *, .dart-entry > *")].map(e => `${e.className} ${Math.round(e.getBoundingClientRect().top)}-${Math.round(e.getBoundingClientRect().bottom)}`));
  console.log(fs, mode, dump.join(" | "));
  }}
} finally { await world.close(); }
