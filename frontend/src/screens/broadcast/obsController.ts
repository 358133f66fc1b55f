import type { Connection } from "../../session/connection";
import { apiRequest } from "../../session/api";
import { errorText } from "../../session/errors";
import { invokeNative } from "../../session/native";
import type { NativeInvoke } from "../../session/nativeCommands";
import { SETUP_CHANGING, type ObsCommand, type ObsSetup, type ObsStatus, type ObsWorkspace } from "./obsRecords";

/** The broadcast data the page shows. */
export interface ObsData {
  status: ObsStatus | null;
  workspace: ObsWorkspace | null;
  setup: ObsSetup | null;
  busy: boolean;
  error: string;
  canReconnect: boolean;
  /** The broadcast command on its way, if any. */
  sending: ObsCommand["command"] | null;
}

const INITIAL: ObsData = { status: null, workspace: null, setup: null, busy: false, error: "", canReconnect: false, sending: null };

/** What a message speaks of: the outputs and the scene as they stood. */
function stateOf(status: ObsStatus | null): string {
  if (status === null) return "";
  return JSON.stringify([status.streaming, status.recording, status.scene, status.stream_phase ?? null, status.record_phase ?? null]);
}

/** Whether the status says a start or stop is still on its way. */
export function outputsChanging(status: ObsStatus | null): boolean {
  return (status?.stream_phase ?? null) !== null || (status?.record_phase ?? null) !== null;
}

/** How the controller reaches the server and the desktop window; tests replace it. */
export interface ObsTransport {
  api<T>(connection: Connection, path: string, body?: unknown): Promise<T>;
  native: NativeInvoke;
}

const REAL_TRANSPORT: ObsTransport = { api: apiRequest, native: invokeNative };

interface RunOptions {
  /** Skipped, never queued, while anything else is queued or running. */
  background?: boolean;
  /** A failure forgets the status, workspace and setup. */
  clearOnError?: boolean;
}

/**
 * The page's OBS state and the one queue every OBS operation runs through,
 * one at a time, in the order asked. Read through `useSyncExternalStore`.
 */
export class ObsController {
  connection: Connection | null = null;
  private current: ObsData = INITIAL;
  private readonly listeners = new Set<() => void>();
  private tail: Promise<void> = Promise.resolve();
  private pending = 0;
  /** The state the shown message speaks of; a change of it clears the message. */
  private errorAbout: string | null = null;

  constructor(private readonly transport: ObsTransport = REAL_TRANSPORT) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): ObsData => this.current;

  /** Opens the broadcast controls: the desktop connects its managed OBS. */
  connectManaged = (): Promise<boolean> => this.run((connection) => this.connect(connection));

  /**
   * Runs work that closes OBS (the live preview's setup), then connects
   * again, as one operation: no background read lands while OBS is down, so
   * the screen keeps its state throughout. A failure of the work rejects
   * with its own value and leaves the state as it was; the connect's answer
   * is the result.
   */
  reconnectAfter = async (work: () => Promise<unknown>): Promise<boolean> => {
    const outcome: { failed: boolean; failure?: unknown } = { failed: false };
    const connected = await this.run(async (connection) => {
      try {
        await work();
      } catch (failure) {
        Object.assign(outcome, { failed: true, failure });
        return;
      }
      await this.connect(connection);
    });
    if (outcome.failed) throw outcome.failure;
    return connected;
  };

  /**
   * Sends one broadcast command; a failure only shows its message. The
   * workspace on screen stays until the new one is read, so nothing moves
   * under the pointer meanwhile.
   */
  command = (command: ObsCommand): Promise<boolean> =>
    this.run(
      async (connection) => {
        this.update({ sending: command.command });
        try {
          const status = await this.transport.api<ObsStatus>(connection, "/api/obs/command", command);
          this.update({ status, sending: null });
        } finally {
          this.update({ sending: null });
        }
        await this.readWorkspace(connection);
        if (SETUP_CHANGING.has(command.command)) {
          const setup = await this.transport.api<ObsSetup>(connection, "/api/obs/setup");
          this.update({ setup });
        }
      },
      { clearOnError: false },
    );

  refreshWorkspace = (): Promise<boolean> =>
    this.run((connection) => this.readWorkspace(connection), { background: true });

  pollStatus = (): Promise<boolean> =>
    this.run(
      async (connection) => {
        const status = await this.transport.api<ObsStatus>(connection, "/api/obs/command", { command: "status" });
        this.update({ status });
      },
      { background: true },
    );

  private async connect(connection: Connection): Promise<void> {
    const status = await this.transport.native("connect_managed_obs");
    this.update({ status, canReconnect: true, workspace: null });
    const setup = await this.transport.api<ObsSetup>(connection, "/api/obs/setup");
    this.update({ setup });
  }

  private async readWorkspace(connection: Connection): Promise<void> {
    const workspace = await this.transport.api<ObsWorkspace>(connection, "/api/obs/workspace");
    this.update({ workspace, status: workspace.status });
  }

  private async run(operation: (connection: Connection) => Promise<void>, options: RunOptions = {}): Promise<boolean> {
    const { background = false, clearOnError = true } = options;
    const connection = this.connection;
    if (connection === null || (background && this.pending > 0)) return false;
    this.pending += 1;
    const previous = this.tail;
    let release = () => {};
    this.tail = new Promise<void>((done) => (release = done));
    if (!background) this.update({ busy: true, error: "" });
    try {
      await previous;
      await operation(connection);
      if (!background) this.update({ error: "" });
      return true;
    } catch (failure) {
      const cleared = clearOnError ? { status: null, workspace: null, setup: null } : {};
      this.update({ ...cleared, error: errorText(failure) });
      this.errorAbout = stateOf(this.current.status);
      return false;
    } finally {
      this.pending -= 1;
      release();
      if (!background) this.update({ busy: false });
    }
  }

  private update(change: Partial<ObsData>): void {
    const next = { ...this.current, ...change };
    // A message about a state that has since changed no longer holds.
    if (next.error !== "" && this.errorAbout !== null && "status" in change && stateOf(next.status) !== this.errorAbout) {
      next.error = "";
      this.errorAbout = null;
    }
    const keys = Object.keys(change) as Array<keyof ObsData>;
    if (keys.every((key) => next[key] === this.current[key])) return;
    this.current = next;
    for (const listener of [...this.listeners]) listener();
  }
}
