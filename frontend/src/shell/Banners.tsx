import type { Command } from "../records";
import { CONNECTION_LOST } from "../screens/shared/ConnectionLost";
import type { Session } from "../session/useSession";

/** Shown over the last snapshot while the event stream is down. */
export function ConnectionLostBanner() {
  return (
    <div className="alert warning banner connection-lost" role="status">
      {CONNECTION_LOST}
    </div>
  );
}

interface ActionErrorBannerProps {
  session: Session;
  /** Called after a retried request succeeded, with its command. */
  onRetried(command: Command): void;
}

/** The last failed action's message, with the retry of an unconfirmed one. */
export function ActionErrorBanner({ session, onRetried }: ActionErrorBannerProps) {
  const uncertain = session.uncertain;
  const retry = async () => {
    if (uncertain === null) return;
    if (await session.retry()) onRetried(uncertain.command);
  };
  return (
    <div className="alert error banner" role="alert">
      <span>{session.error}</span>
      {uncertain !== null && (
        <button
          type="button"
          className="button secondary compact"
          disabled={session.busy || !session.connected}
          onClick={() => void retry()}
        >
          Retry same action
        </button>
      )}
    </div>
  );
}
