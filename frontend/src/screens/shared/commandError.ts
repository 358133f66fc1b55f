// Which control a failed command's message belongs beside: each control
// shows the session's error only for the kind of command it sends.

import { useEffect, useRef } from "react";
import type { Command } from "../../records";
import type { Session } from "../../session/useSession";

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

/**
 * Clears the session's error when the user leaves a form (it closes or goes
 * away) while the error shown is one of the form's own commands, so an old
 * refusal does not follow the user to the next screen.
 */
export function useErrorClearedOnLeave(
  session: Session,
  open: boolean,
  kinds: ReadonlyArray<Command["type"]>,
  index?: number | null,
): void {
  const latest = useRef({ session, kinds, index });
  // eslint-disable-next-line react-hooks/refs -- the clean-up on leaving must see the session as last rendered
  latest.current = { session, kinds, index };
  useEffect(() => {
    if (!open) return;
    return () => {
      const { session: now, kinds: own, index: at } = latest.current;
      if (errorBelongsTo(now.errorCommand, now.error, own, at)) now.dismissError();
    };
  }, [open]);
}
