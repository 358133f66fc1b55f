// A player's name field: its limit, when two names are the same, which saved
// names its suggestion list offers and how the arrow keys move through them.

/** The most a name may hold, in UTF-16 code units like the field's own limit. */
export const NAME_LIMIT = 40;

export function sameName(a: string, b: string): boolean {
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

/**
 * The saved names without the other field's choice; once the user has typed
 * since the list opened, only those containing the typed text (trimmed,
 * ignoring case).
 */
export function offeredNames(
  players: readonly string[],
  excluded: string,
  typed: string,
  filtering: boolean,
): string[] {
  const others = players.filter((name) => excluded.trim() === "" || !sameName(name, excluded));
  const needle = typed.trim().toLowerCase();
  if (!filtering || needle === "") return others;
  return others.filter((name) => name.toLowerCase().includes(needle));
}

/**
 * The highlight after Arrow Down (+1) or Up (-1), wrapping around: Down from
 * the last goes to the first, Up from none or the first goes to the last.
 */
export function moveHighlight(current: number | null, count: number, step: 1 | -1): number | null {
  if (count === 0) return null;
  if (step === 1) return current === null || current >= count - 1 ? 0 : current + 1;
  return current === null || current <= 0 ? count - 1 : current - 1;
}

/** What an empty list says. */
export function emptyListText(given: string | undefined, typed: string): string {
  if (given !== undefined) return given;
  return typed.trim() !== "" ? "Use this name to start the match." : "Type a new player’s name.";
}
