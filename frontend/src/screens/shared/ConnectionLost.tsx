import { createContext, useContext, useLayoutEffect } from "react";

export const CONNECTION_LOST = "Connection lost. Scores are paused. Reconnecting automatically.";

/**
 * Told +1 when a screen shows that the connection is down in a place of its
 * own and −1 when it stops, so the shell's banner, which pushes the page
 * down as it comes, stands down meanwhile.
 */
export const ConnectionLostShown = createContext<(change: 1 | -1) => void>(() => {});

/**
 * That the connection is down, where a screen places it: the score entry
 * shows it among its notices, which lie over the page and move no key under
 * a scorer's thumb as the connection goes and comes back.
 */
export function ConnectionLostNotice() {
  const report = useContext(ConnectionLostShown);
  // Before paint, so the shell's banner never shows (and moves the page) first.
  useLayoutEffect(() => {
    report(1);
    return () => report(-1);
  }, [report]);
  return (
    <div className="alert warning inline" role="status">
      {CONNECTION_LOST}
    </div>
  );
}
