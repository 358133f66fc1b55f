// The match setup form's draft: when it may be started and what the summary
// says.

import type { MatchConfig } from "../../records";
import { configSummary } from "../../display/match";
import { NAME_LIMIT, sameName } from "../shared/playerNames";

export function copyConfig(config: MatchConfig): MatchConfig {
  return JSON.parse(JSON.stringify(config)) as MatchConfig;
}

/** The same player twice: the first name is given and both match ignoring case. */
export function namesClash(players: readonly [string, string]): boolean {
  return players[0].trim() !== "" && sameName(players[0], players[1]);
}

export function validTarget(value: number | null): boolean {
  return value !== null && Number.isInteger(value) && value >= 1 && value <= 25;
}

export function targetsValid(config: MatchConfig): boolean {
  return validTarget(config.legs_to_win) && (config.sets_to_win === null || validTarget(config.sets_to_win));
}

function nameValid(name: string): boolean {
  const length = name.trim().length;
  return length >= 1 && length <= NAME_LIMIT;
}

export function draftValid(config: MatchConfig): boolean {
  return config.players.every(nameValid) && !namesClash(config.players) && targetsValid(config);
}

/** Sets keep their target (3 when there was none); legs drop it. */
export function playBy(config: MatchConfig, by: "legs" | "sets"): MatchConfig {
  return { ...config, sets_to_win: by === "sets" ? (config.sets_to_win ?? 3) : null };
}

/** The trimmed name, or "Player 1" / "Player 2" while empty. */
export function shownName(config: MatchConfig, side: 0 | 1): string {
  const name = config.players[side].trim();
  return name !== "" ? name : `Player ${side + 1}`;
}

export function summaryLine(config: MatchConfig): string {
  return targetsValid(config) ? configSummary(config) : "Choose a match length from 1 to 25.";
}

export function firstThrowLine(config: MatchConfig, drawn: boolean): string {
  const line = `${shownName(config, config.starting_player === 1 ? 1 : 0)} throws first`;
  return drawn ? `Draw: ${line}` : line;
}

export function firstThrowHint(config: MatchConfig): string {
  return config.sets_to_win === null
    ? "Alternate first throw each leg."
    : "Alternate first throw each leg and each new set.";
}

/** A side drawn from one random byte of the browser's cryptographic source. */
export function drawSide(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): 0 | 1 {
  const byte = random(new Uint8Array(1))[0] ?? 0;
  return byte % 2 === 1 ? 1 : 0;
}

/** "First to 3" hint of a target: "Best of 5 legs", or what to choose. */
export function bestOfHint(value: number | null, unit: "legs" | "sets"): string {
  if (!validTarget(value)) return "Choose 1–25.";
  const n = 2 * value! - 1;
  const word = value === 1 ? unit.slice(0, -1) : unit;
  return `Best of ${n} ${word}`;
}

/** The chooser opens in custom mode for any value but the offered 1, 3 and 5. */
export const OFFERED_TARGETS = [1, 3, 5] as const;

export function startsCustom(value: number | null): boolean {
  return !OFFERED_TARGETS.includes(value as 1 | 3 | 5);
}
