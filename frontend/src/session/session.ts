import type { ActionRequest, Command, Snapshot } from "../records";
import { ApiError, apiRequest } from "./api";
import { connectSession, tokenFromFragment } from "./connectSession";
import type { Connection } from "./connection";
import { normaliseError, type StartupError } from "./errors";
import { deviceId, newUuid } from "./ids";
import { clientName, type PageMode } from "./mode";
import { refusalSubject, refusalText, type Refusal } from "./refusal";
import { SessionKeeps } from "./keeps";
import { eventsUrl, LiveStream } from "./stream";
import { removeTabValue, tokenKey } from "./storage";

/** How long a fresh connection may go without a first snapshot. */
export const FIRST_SNAPSHOT_LIMIT_MS = 15_000;

export const ACTION_UNCONFIRMED =
  "The desktop has not confirmed this action. Reconnect and retry it before entering another score.";

export const SERVICE_NOT_RESPONDING: Record<"desktop" | "device", StartupError> = {
  desktop: {
    title: "The scoring service is not responding",
    message: "Close and reopen Veltrano if the service has stopped. You can also retry the connection here.",
  },
  device: {
    title: "The scoring service is not responding",
    message:
      "Keep Veltrano open on the desktop and check that both devices are on the same network. If this page was paired with a different installation, scan its QR code again.",
  },
};

export const PAIRING_REVOKED: StartupError = {
  title: "Phone pairing has been reset",
  message: "Scan the new QR code in the desktop app to reconnect this phone.",
};

/** The session's data; screens redraw from it. */
export interface SessionState {
  connection: Connection | null;
  snapshot: Snapshot | null;
  connected: boolean;
  error: string;
  errorCommand: Command | null;
  startupError: StartupError | null;
  busy: boolean;
  uncertain: ActionRequest | null;
  /** The last request whose answer came, and whether the server accepted it: for a retry, whether it was applied. */
  settled: { id: string; accepted: boolean } | null;
}

const INITIAL_STATE: SessionState = {
  connection: null,
  snapshot: null,
  connected: false,
  error: "",
  errorCommand: null,
  startupError: null,
  busy: false,
  uncertain: null,
  settled: null,
};

/**
 * The page's one session with the scoring server: connects, follows the
 * event stream, keeps the newest snapshot and sends actions one at a time.
 * Screens read `state` and call `submit`, `retry` and `retryStartup`; the
 * rules of the game stay on the server.
 */
export class SessionController {
  readonly id: string;
  /** What screens keep beyond their own life, for as long as the session lasts. */
  readonly keeps = new SessionKeeps();
  private current: SessionState = INITIAL_STATE;
  private readonly listeners = new Set<() => void>();
  private stream: LiveStream | null = null;
  private startupTimer: ReturnType<typeof setTimeout> | null = null;
  private removeHashListener: (() => void) | null = null;
  // Raised whenever the page starts over with another pairing: late answers
  // of the earlier pairing (connects, actions, reads) are then dropped.
  private epoch = 0;
  private attempt = 0;
  private running = false;
  // Checked and set synchronously, so two taps in one frame cannot both send.
  private inFlight = false;
  // The refused action whose message is shown. It speaks of the state the
  // server judged it against (its `subject` in the state read back after the
  // refusal), and goes once that part of the state has moved on.
  private refusal: (Refusal & { subject: string | null; reading: boolean }) | null = null;

  constructor(readonly mode: PageMode) {
    this.id = deviceId(mode);
  }

  get state(): SessionState {
    return this.current;
  }

  /** True when this tab's device holds scoring control. */
  get ownsControl(): boolean {
    return this.current.snapshot?.controller?.id === this.id;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): SessionState => this.current;

  /** Starts connecting; safe to call again after `stop`. */
  start(): void {
    if (this.running) return;
    this.running = true;
    const onHashChange = () => this.pairingLinkOpened();
    window.addEventListener("hashchange", onHashChange);
    this.removeHashListener = () => window.removeEventListener("hashchange", onHashChange);
    this.connect();
  }

  /** Ends the session: the stream, its timers and listeners go away. */
  stop(): void {
    this.running = false;
    this.attempt += 1;
    this.removeHashListener?.();
    this.removeHashListener = null;
    this.closeStream();
    this.clearStartupTimer();
  }

  /** "Try again": forgets the connection and its error and connects again, keeping the last snapshot. */
  retryStartup = (): void => {
    this.closeStream();
    this.clearStartupTimer();
    this.update({ connection: null, startupError: null, connected: false });
    this.connect();
  };

  /** Sends a new action; resolves true when the server accepted it. */
  submit = (command: Command): Promise<boolean> => {
    const { snapshot, connected, uncertain } = this.current;
    if (snapshot === null || !connected || uncertain !== null) return Promise.resolve(false);
    const request: ActionRequest = {
      id: newUuid(),
      revision: snapshot.revision,
      client_id: this.id,
      client_name: clientName(this.mode),
      command,
    };
    return this.send(request);
  };

  /**
   * Sends the unconfirmed request again, unchanged: the server answers an
   * already applied request with its current state, so nothing is applied twice.
   */
  retry = (): Promise<boolean> => {
    const request = this.current.uncertain;
    if (request === null) return Promise.resolve(false);
    return this.send(request);
  };

  /**
   * Forgets a refused action's message once the user leaves the form that
   * sent it. An unconfirmed action stays: only its retry may end it.
   */
  dismissError = (): void => {
    if (this.current.uncertain !== null) return;
    this.refusal = null;
    this.update({ error: "", errorCommand: null });
  };

  /** Accepts a snapshot unless it is older than the one already shown. */
  private accept(snapshot: Snapshot): void {
    const shown = this.current.snapshot;
    if (shown !== null && snapshot.revision < shown.revision) return;
    this.clearStartupTimer();
    this.update({ snapshot, startupError: null });
    this.followRefusal();
  }

  /**
   * A refusal's message goes once the state it was judged against has moved
   * on (another turn, a new game, control changing hands); until then its
   * words follow the newest state, which tells who took control when that
   * was the cause.
   */
  private followRefusal(): void {
    const refusal = this.refusal;
    const snapshot = this.current.snapshot;
    if (refusal === null || snapshot === null) return;
    const subject = refusalSubject(refusal, snapshot);
    if (refusal.subject === null && !refusal.reading) refusal.subject = subject;
    if (refusal.subject !== null && subject !== refusal.subject) {
      this.refusal = null;
      this.update({ error: "", errorCommand: null });
      return;
    }
    this.update({ error: refusalText(refusal, snapshot, this.id, this.mode) });
  }

  private async send(request: ActionRequest): Promise<boolean> {
    const connection = this.current.connection;
    if (connection === null || this.inFlight) return false;
    this.inFlight = true;
    const epoch = this.epoch;
    const controllerAtSend = this.current.snapshot?.controller?.id ?? null;
    this.refusal = null;
    this.update({ busy: true, error: "", errorCommand: null });
    try {
      let snapshot: Snapshot;
      try {
        snapshot = await apiRequest<Snapshot>(connection, "/api/action", request);
      } catch (failure) {
        const again = await this.againAfterConflict(connection, request, failure, epoch);
        if (again === null) throw failure;
        request = again;
        snapshot = await apiRequest<Snapshot>(connection, "/api/action", request);
      }
      if (epoch !== this.epoch) return false;
      this.accept(snapshot);
      this.update({ uncertain: null, settled: { id: request.id, accepted: true } });
      return true;
    } catch (failure) {
      if (epoch !== this.epoch) return false;
      // The desktop could not store it (a full or failing disk): nothing was
      // applied, and the same request may go again once it can.
      const storageFailed = failure instanceof ApiError && (failure.status === 503 || failure.status === 507);
      if (failure instanceof ApiError && !storageFailed) {
        // Refused: nothing was applied. Show why and catch up with the state
        // the refusal was judged against.
        const refusal = {
          command: request.command,
          message: failure.message,
          controllerAtSend,
          subject: null,
          reading: true,
        };
        this.refusal = refusal;
        this.update({
          errorCommand: request.command,
          error: refusalText(refusal, this.current.snapshot, this.id, this.mode),
          uncertain: null,
          settled: { id: request.id, accepted: false },
        });
        this.resynchronise(connection, epoch);
      } else if (storageFailed) {
        this.update({ errorCommand: request.command, error: failure.message, uncertain: request });
      } else {
        // No answer: the server may or may not have applied it. Keep the exact
        // request so that only it can be sent again.
        this.update({ errorCommand: request.command, error: ACTION_UNCONFIRMED, uncertain: request });
      }
      return false;
    } finally {
      this.inFlight = false;
      this.update({ busy: false });
    }
  }

  /**
   * A claim does not depend on the score: refused only because another
   * device changed the match after the state this page last saw (a phone's
   * dart just before the desk takes over), it is made again, once, at the
   * newest revision. Answers that new request, or null where the refusal
   * stands (another refusal, another command, the state not read, a new
   * pairing meanwhile).
   */
  private async againAfterConflict(
    connection: Connection,
    request: ActionRequest,
    failure: unknown,
    epoch: number,
  ): Promise<ActionRequest | null> {
    if (!(failure instanceof ApiError) || failure.status !== 409 || request.command.type !== "claim") return null;
    if (epoch !== this.epoch) return null;
    try {
      const snapshot = await apiRequest<Snapshot>(connection, "/api/state");
      if (epoch !== this.epoch) return null;
      this.accept(snapshot);
    } catch {
      return null;
    }
    const revision = this.current.snapshot?.revision ?? request.revision;
    // A new id: the store keeps the refused one's, and the same id with another revision is refused.
    return { ...request, id: newUuid(), revision };
  }

  private resynchronise(connection: Connection, epoch: number): void {
    const refusal = this.refusal;
    // Once read, the refusal is judged against the newest state known; when
    // the read fails, against the next state that arrives.
    const read = () => {
      if (refusal === null || this.refusal !== refusal) return;
      refusal.reading = false;
      this.followRefusal();
    };
    apiRequest<Snapshot>(connection, "/api/state").then(
      (snapshot) => {
        if (epoch !== this.epoch) return;
        this.accept(snapshot);
        read();
      },
      () => {
        if (epoch !== this.epoch) return;
        this.update({ connected: false });
        if (refusal !== null && this.refusal === refusal) refusal.reading = false;
      },
    );
  }

  private connect(): void {
    const attempt = ++this.attempt;
    this.update({ startupError: null });
    connectSession(this.mode).then(
      (connection) => {
        if (attempt !== this.attempt) return;
        this.update({ connection });
        this.openStream(connection);
        this.armStartupTimer();
      },
      (failure: unknown) => {
        if (attempt !== this.attempt) return;
        this.update({ startupError: normaliseError(failure) });
      },
    );
  }

  /** A pairing link opened in this tab: start over with its token. */
  private pairingLinkOpened(): void {
    if (tokenFromFragment(window.location.hash) === "") return;
    this.epoch += 1;
    this.closeStream();
    this.clearStartupTimer();
    this.refusal = null;
    this.update({
      connected: false,
      connection: null,
      startupError: null,
      uncertain: null,
      snapshot: null,
      error: "",
      errorCommand: null,
    });
    this.connect();
  }

  private openStream(connection: Connection): void {
    this.closeStream();
    const epoch = this.epoch;
    const stream = new LiveStream(eventsUrl(connection.base, connection.token), {
      snapshot: (snapshot) => this.accept(snapshot),
      connected: (connected) => this.update({ connected }),
      failed: () => {
        if (this.mode !== "phone") return;
        // A phone whose pairing was reset while it was away learns it here:
        // the stream cannot say so once its token is no longer accepted.
        apiRequest(connection, "/api/state").catch((failure: unknown) => {
          if (epoch === this.epoch && failure instanceof ApiError && failure.status === 401) {
            stream.revoke();
          }
        });
      },
      revoked: () => {
        removeTabValue(tokenKey(this.mode));
        this.clearStartupTimer();
        this.update({ connected: false, uncertain: null, startupError: PAIRING_REVOKED });
      },
    });
    this.stream = stream;
    stream.start();
  }

  private closeStream(): void {
    this.stream?.dispose();
    this.stream = null;
  }

  private armStartupTimer(): void {
    this.clearStartupTimer();
    if (this.current.snapshot !== null) return;
    this.startupTimer = setTimeout(() => {
      this.startupTimer = null;
      const { connection, snapshot, startupError } = this.current;
      if (connection === null || snapshot !== null || startupError !== null) return;
      this.update({ startupError: SERVICE_NOT_RESPONDING[this.mode === "desktop" ? "desktop" : "device"] });
    }, FIRST_SNAPSHOT_LIMIT_MS);
  }

  private clearStartupTimer(): void {
    if (this.startupTimer !== null) clearTimeout(this.startupTimer);
    this.startupTimer = null;
  }

  private update(change: Partial<SessionState>): void {
    const next = { ...this.current, ...change };
    const keys = Object.keys(change) as Array<keyof SessionState>;
    if (keys.every((key) => next[key] === this.current[key])) return;
    this.current = next;
    for (const listener of [...this.listeners]) listener();
  }
}
