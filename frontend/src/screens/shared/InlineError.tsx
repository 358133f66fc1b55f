import { createContext, useContext, useEffect, useLayoutEffect, useRef } from "react";
import type { Session } from "../../session/useSession";

/**
 * Told +1 when an inline error appears and −1 when it goes, so the shell
 * shows a failed action's message in its banner only while no control on
 * screen shows it beside itself: one error, one place.
 */
export const InlineErrorShown = createContext<(change: 1 | -1) => void>(() => {});

/**
 * True inside a placement that keeps its notices on screen wherever the page
 * is scrolled (the score entry's): an error there must not scroll the page,
 * which would move the keys under the scorer's thumb.
 */
export const InlineErrorPlaced = createContext(false);

interface InlineErrorProps {
  session: Session;
  /** Whether the failed command is the kind this control sends. */
  visible: boolean;
}

/** A failed command's message beside the control that sent it, with the retry of an unconfirmed one. */
export function InlineError({ session, visible }: InlineErrorProps) {
  const shown = visible && session.error !== "";
  const box = useRef<HTMLDivElement>(null);
  const report = useContext(InlineErrorShown);
  const placed = useContext(InlineErrorPlaced);
  // Before paint, so the banner never flashes in (and moves the page) first.
  useLayoutEffect(() => {
    if (!shown) return;
    report(1);
    return () => report(-1);
  }, [shown, report]);
  useEffect(() => {
    // The control may sit below the fold on a phone; the message must not go unseen.
    if (!shown || placed) return;
    box.current?.scrollIntoView?.({ block: "nearest" });
  }, [shown, placed]);
  if (!shown) return null;
  return (
    <div ref={box} className="alert error inline inline-error" role="alert">
      <span>{session.error}</span>
      {session.uncertain !== null && (
        <button
          type="button"
          className="button secondary compact"
          disabled={session.busy || !session.connected}
          onClick={() => void session.retry()}
        >
          Retry same action
        </button>
      )}
    </div>
  );
}
