// What a screen keeps for as long as the page's session lasts, past its own
// unmounting: work the user started on a screen (actions on their way, or
// held for the user to send) must still be there, and still named, when the
// user comes back to it from another screen.

/** Names one kept thing and its type. */
export interface KeepKey<T> {
  readonly name: string;
  /** Never read: ties the key to the type of what it keeps. */
  readonly kind?: T;
}

export function keepKey<T>(name: string): KeepKey<T> {
  return { name };
}

/** One thing per key, made on first use and kept for the life of the session. */
export class SessionKeeps {
  private readonly kept = new Map<KeepKey<unknown>, unknown>();

  get<T>(key: KeepKey<T>, make: () => T): T {
    if (this.kept.has(key)) return this.kept.get(key) as T;
    const made = make();
    this.kept.set(key, made);
    return made;
  }
}
