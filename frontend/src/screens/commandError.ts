// Which control a failed command's message belongs beside: each control
// shows the session's error only for the kind of command it sends.

import type { Command } from "../records";

/**
 * True when the last failed command is one of `kinds`; for a result
 * correction the index must match too, so only that game's form shows it.
 */
export function errorBelongsTo(
  errorCommand: Command | null,
  error: string,
  kinds: ReadonlyArray<Command["type"]>,
  index?: number | null,
): boolean {
  if (errorCommand === null || error === "" || !kinds.includes(errorCommand.type)) return false;
  if (errorCommand.type === "correct_result" && index !== undefined) return errorCommand.index === index;
  return true;
}
