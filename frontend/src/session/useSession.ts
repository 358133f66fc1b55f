import { useEffect, useState, useSyncExternalStore } from "react";
import type { Command } from "../records";
import type { PageMode } from "./mode";
import type { SessionKeeps } from "./keeps";
import { SessionController, type SessionState } from "./session";

/** What every screen receives: the session's data and its operations. */
export interface Session extends SessionState {
  id: string;
  ownsControl: boolean;
  /** What screens keep for the life of the session, past their own unmounting. */
  keeps: SessionKeeps;
  /** The session's newest data, which may be ahead of what was last drawn. */
  latest(): SessionState & { ownsControl: boolean };
  submit(command: Command): Promise<boolean>;
  retry(): Promise<boolean>;
  retryStartup(): void;
  dismissError(): void;
}

/** Gate of controls that send a command. */
export function actionReady(session: Pick<Session, "connected" | "busy" | "uncertain">): boolean {
  return session.connected && !session.busy && session.uncertain === null;
}

/** Gate of controls that change the score: action-ready and holding scoring control. */
export function scoringReady(session: Session): boolean {
  return actionReady(session) && session.ownsControl;
}

/**
 * Gate of the keys that enter a score (the total field, its keypad, the dart
 * pad): holding scoring control. A request in flight, an unconfirmed one or a
 * connection that went does not close it: what is pressed meanwhile waits its
 * turn, or is held and named for the scorer to send.
 */
export function entryReady(session: Session): boolean {
  return session.snapshot !== null && session.ownsControl;
}

/**
 * Runs the page's session for its mode: `started` when the page began it
 * before rendering (it keeps running; unmounting stops it), else a new one.
 */
export function useSession(mode: PageMode, started?: SessionController): Session {
  const [controller] = useState(() => started ?? new SessionController(mode));
  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  return {
    ...state,
    id: controller.id,
    keeps: controller.keeps,
    ownsControl: state.snapshot?.controller?.id === controller.id,
    latest: () => ({ ...controller.getState(), ownsControl: controller.ownsControl }),
    submit: controller.submit,
    retry: controller.retry,
    retryStartup: controller.retryStartup,
    dismissError: controller.dismissError,
  };
}
