import type { ReactNode } from "react";
import { InlineErrorPlaced } from "../InlineError";

/**
 * Where the score entry's notices show (a failed or unconfirmed save, the
 * presses not sent): always on screen, over no key, and taking no room of
 * the panel's, so that one coming or going never moves a key or scrolls the
 * page. The stylesheet places it for each layout.
 */
export function EntryNotices({ children }: { children: ReactNode }) {
  return (
    <InlineErrorPlaced.Provider value={true}>
      <div className="entry-notices">{children}</div>
    </InlineErrorPlaced.Provider>
  );
}
