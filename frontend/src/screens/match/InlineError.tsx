import { useEffect, useRef } from "react";
import type { Session } from "../../session/useSession";

interface InlineErrorProps {
  session: Session;
  /** Whether the failed command is the kind this control sends. */
  visible: boolean;
}

/** A failed command's message beside the control that sent it, with the retry of an unconfirmed one. */
export function InlineError({ session, visible }: InlineErrorProps) {
  const shown = visible && session.error !== "";
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // The control may sit below the fold on a phone; the message must not go unseen.
    if (shown) box.current?.scrollIntoView?.({ block: "nearest" });
  }, [shown]);
  if (!shown) return null;
  return (
    <div ref={box} className="alert error inline inline-error" role="alert">
      <span>{session.error}</span>
      {session.uncertain !== null && (
        <button type="button" className="button secondary compact" disabled={session.busy || !session.connected} onClick={() => void session.retry()}>
          Retry same action
        </button>
      )}
    </div>
  );
}
