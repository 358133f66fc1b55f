// The match setup memory: the last single match's config and the names
// played recently, kept in the browser so the next setup starts from them.

import { useEffect } from "react";
import type { MatchConfig } from "../../records";
import { readDeviceValue, writeDeviceValue } from "../../session/storage";
import { sameName } from "../shared/playerNames";

export const SETUP_MEMORY_KEY = "zivar-match-setup";

/** How many recent names are offered. */
export const REMEMBERED_NAMES = 12;

export interface SetupMemory {
  config: MatchConfig;
  players: string[];
}

export function defaultConfig(): MatchConfig {
  // No finish rule: the server applies double out.
  return { players: ["", ""], starting_score: 501, sets_to_win: null, legs_to_win: 3, starting_player: 0 };
}

export function defaultMemory(): SetupMemory {
  return { config: defaultConfig(), players: [] };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function readConfig(value: unknown): MatchConfig | null {
  if (!isRecord(value)) return null;
  const { players, starting_score, sets_to_win, legs_to_win, starting_player, finish_rule } = value;
  if (!Array.isArray(players) || players.length !== 2 || !players.every((p) => typeof p === "string")) return null;
  if (typeof starting_score !== "number" || typeof legs_to_win !== "number") return null;
  if (sets_to_win !== null && typeof sets_to_win !== "number") return null;
  if (starting_player !== 0 && starting_player !== 1) return null;
  const config: MatchConfig = {
    players: [players[0] as string, players[1] as string],
    starting_score,
    sets_to_win: sets_to_win as number | null,
    legs_to_win,
    starting_player,
  };
  if (finish_rule === "double" || finish_rule === "straight") config.finish_rule = finish_rule;
  return config;
}

/**
 * The stored memory. Only this page writes it, but a damaged or foreign
 * value must not stop a match from being set up: what cannot be read is
 * replaced by the default, part by part.
 */
export function parseMemory(stored: string | null): SetupMemory {
  if (stored === null) return defaultMemory();
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return defaultMemory();
  }
  if (!isRecord(value)) return defaultMemory();
  const players = Array.isArray(value.players) ? value.players.filter((p): p is string => typeof p === "string") : [];
  return { config: readConfig(value.config) ?? defaultConfig(), players: players.slice(0, REMEMBERED_NAMES) };
}

/** The memory after a match of `config`: its names first, no repeats ignoring case, at most 12. */
export function rememberMatch(memory: SetupMemory, config: MatchConfig): SetupMemory {
  const players: string[] = [];
  for (const name of [...config.players, ...memory.players]) {
    if (name.trim() === "" || players.some((kept) => sameName(kept, name))) continue;
    players.push(name);
    if (players.length === REMEMBERED_NAMES) break;
  }
  return { config, players };
}

export function readSetupMemory(): SetupMemory {
  return parseMemory(readDeviceValue(SETUP_MEMORY_KEY));
}

/**
 * Keeps the memory up to date with the current single match: whenever its
 * config changes (a new match, a rule change) it becomes the remembered one.
 */
export function useMatchSetupMemory(config: MatchConfig | null): void {
  const text = config === null ? null : JSON.stringify(config);
  useEffect(() => {
    if (text === null) return;
    const remembered = rememberMatch(readSetupMemory(), JSON.parse(text) as MatchConfig);
    writeDeviceValue(SETUP_MEMORY_KEY, JSON.stringify(remembered));
  }, [text]);
}
