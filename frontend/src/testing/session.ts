// A Session as the screens receive it, with a submit the test controls.

import { vi } from "vitest";
import type { Command, Snapshot } from "../records";
import { SessionKeeps } from "../session/keeps";
import type { Session } from "../session/useSession";

export const DEVICE_ID = "0b4c8f2e-1d2a-4c3b-9e8f-7a6b5c4d3e2f";

/**
 * A connected session holding the given snapshot. By default this device
 * holds scoring control and every command is accepted.
 */
export function fakeSession(
  snapshot: Snapshot,
  over: Partial<Session> = {},
): Session & { submit: ReturnType<typeof vi.fn<(command: Command) => Promise<boolean>>> } {
  const submit = vi.fn((_command: Command) => Promise.resolve(true));
  const session = {
    connection: { base: "http://127.0.0.1:3210", token: "admin-1", bootstrap: null },
    snapshot,
    connected: true,
    error: "",
    errorCommand: null,
    startupError: null,
    busy: false,
    uncertain: null,
    settled: null,
    id: DEVICE_ID,
    ownsControl: true,
    keeps: new SessionKeeps(),
    retry: vi.fn(() => Promise.resolve(true)),
    retryStartup: vi.fn(),
    dismissError: vi.fn(),
    latest: () => session,
    ...over,
    submit,
  } as Session & { submit: typeof submit };
  return session;
}

/** The commands the fake session was asked to send, in order. */
export function sent(session: { submit: { mock: { calls: unknown[][] } } }): Command[] {
  return session.submit.mock.calls.map((call) => call[0] as Command);
}
