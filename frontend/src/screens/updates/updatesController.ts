import type { UpdateStatus } from "../../records";
import { errorText } from "../../session/errors";
import { invokeNative } from "../../session/native";
import type { NativeInvoke } from "../../session/nativeCommands";
import { phaseAllowsCheck, phaseIsBusy, type UpdateCommand } from "./updateText";

/** How often the desktop looks for a new release while open. */
export const PERIODIC_CHECK_MS = 21_600_000;
/** How often the status is read while an update step runs. */
export const BUSY_POLL_MS = 750;

/** The updater's state the page shows. */
export interface UpdatesData {
  status: UpdateStatus | null;
  /** The last failed command's message. */
  error: string;
  /** A command of this page is running. */
  running: boolean;
}

const INITIAL: UpdatesData = { status: null, error: "", running: false };

/** A step runs: this page's command or the updater's own download or install. */
export function updatesBusy(data: UpdatesData): boolean {
  return data.running || phaseIsBusy(data.status);
}

/**
 * The desktop's updater as the page sees it: one command at a time, the
 * status read on start, a check every six hours while the page is visible
 * and a quick status poll while a step runs. Read through
 * `useSyncExternalStore`; `start` and its stop bracket the timers.
 */
export class UpdatesController {
  private current: UpdatesData = INITIAL;
  private readonly listeners = new Set<() => void>();
  // A second command while one runs is ignored; checked synchronously.
  private commandRunning = false;
  // Each start gets a new generation; answers of an older one are dropped.
  private generation = 0;
  private started = false;
  private periodicTimer: ReturnType<typeof setInterval> | null = null;
  private busyTimer: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly native: NativeInvoke = invokeNative) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): UpdatesData => this.current;

  /** Runs one updater command; answers its status, or null when it failed or another ran. */
  run = async (command: UpdateCommand): Promise<UpdateStatus | null> => {
    if (this.commandRunning) return null;
    this.commandRunning = true;
    this.update({ running: true, error: "" });
    try {
      const answer = await this.native(command);
      this.update({ status: answer });
      return answer;
    } catch (failure) {
      this.update({ error: errorText(failure) });
      return null;
    } finally {
      this.commandRunning = false;
      this.update({ running: false });
    }
  };

  /**
   * Reads the status and, where updates work, checks the feed; `onOffer` is
   * called when that check finds an update. Starts the periodic check and
   * answers the function that stops it all.
   */
  start(onOffer: () => void): () => void {
    const generation = ++this.generation;
    const live = () => generation === this.generation;
    this.started = true;
    this.native("update_status").then(
      async (answer) => {
        if (!live()) return;
        this.update({ status: answer });
        if (!answer.enabled) return;
        const checked = await this.run("check_for_update");
        if (live() && checked?.phase === "available" && checked.version && !checked.error) onOffer();
      },
      (failure: unknown) => {
        if (live()) this.update({ error: errorText(failure) });
      },
    );
    // A failing periodic read is ignored.
    this.periodicTimer = setInterval(() => {
      if (document.hidden) return;
      this.native("update_status").then(
        (answer) => {
          this.update({ status: answer });
          if (phaseAllowsCheck(answer)) void this.run("check_for_update");
        },
        () => {},
      );
    }, PERIODIC_CHECK_MS);
    this.followBusy();
    return () => {
      if (!live()) return;
      this.generation += 1;
      this.started = false;
      if (this.periodicTimer !== null) clearInterval(this.periodicTimer);
      this.periodicTimer = null;
      this.followBusy();
    };
  }

  /** Polls the status while started and busy, and only then. */
  private followBusy(): void {
    const wanted = this.started && updatesBusy(this.current);
    if (wanted && this.busyTimer === null) {
      this.busyTimer = setInterval(() => {
        this.native("update_status").then(
          (answer) => this.update({ status: answer }),
          () => {},
        );
      }, BUSY_POLL_MS);
    } else if (!wanted && this.busyTimer !== null) {
      clearInterval(this.busyTimer);
      this.busyTimer = null;
    }
  }

  private update(change: Partial<UpdatesData>): void {
    const next = { ...this.current, ...change };
    const keys = Object.keys(change) as Array<keyof UpdatesData>;
    if (keys.every((key) => next[key] === this.current[key])) return;
    this.current = next;
    this.followBusy();
    for (const listener of [...this.listeners]) listener();
  }
}
