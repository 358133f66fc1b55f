// The score entry's line of presses belongs to the session of the match, not
// to the panel that shows it: presses on their way go on, and presses held
// stay named, while the scorer is on another screen, and the panel shows
// them again when it comes back. What is sent is still only what the
// server's answers and the line's rules allow.

import type { Command } from "../../../records";
import { effectiveGame } from "../../../display/match";
import { keepKey } from "../../../session/keeps";
import type { Session } from "../../../session/useSession";
import type { Now } from "./entryLine";
import { EntryQueue, gameIdentity, type EntryPort } from "./entryQueue";

/** The session as the queue reads it when it sends: the newest one rendered, read as it is now. */
export class SessionPort implements EntryPort {
  constructor(private session: Session) {}

  follow(session: Session): void {
    this.session = session;
  }

  latest(): Now {
    const now = this.session.latest();
    const snapshot = now.snapshot;
    return {
      game: snapshot?.game ? effectiveGame(snapshot.game) : null,
      gameId: gameIdentity(snapshot),
      connected: now.connection !== null && now.connected,
      owns: now.ownsControl,
      busy: now.busy,
      uncertainId: now.uncertain?.id ?? null,
      settled: now.settled,
    };
  }

  submit(command: Command): Promise<boolean> {
    return this.session.submit(command);
  }
}

const ENTRY_QUEUE = keepKey<{ port: SessionPort; queue: EntryQueue }>("score entry");

/** The session's one line of presses, made on first use, with the port it reads the session through. */
export function entryQueueOf(session: Session): { port: SessionPort; queue: EntryQueue } {
  return session.keeps.get(ENTRY_QUEUE, () => {
    const port = new SessionPort(session);
    return { port, queue: new EntryQueue(port) };
  });
}
