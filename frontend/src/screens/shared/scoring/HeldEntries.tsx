import { Fragment, type ReactNode } from "react";
import { CutWords } from "../CutWords";
import { entryLabel, type QueuedEntry } from "./entryQueue";

/**
 * Presses of one side, named by that side's name; `side` null where the
 * notice names the side itself. `doubt` when they may already have been
 * recorded: the line cannot know.
 */
export interface NamedRun {
  side: string | null;
  doubt?: boolean;
  entries: readonly QueuedEntry[];
}

type HeldEntriesProps =
  | {
      runs: readonly NamedRun[];
      canSend: boolean;
      /** Whose turn Send waits for, when the first press's turn has not come. */
      waitsFor?: string | null;
      onSend(): void;
      onClear(): void;
      over?: undefined;
    }
  | {
      runs: readonly NamedRun[];
      /**
       * Never sent, only cleared: left from a leg or game that is over,
       * pressed for a side's turn that was recorded without them (or that
       * another side now throws), or for the turn an undo that was refused
       * would have led to.
       */
      over: "leg" | "game" | "undone" | { side: string; recorded: boolean };
      onClear(): void;
      canSend?: undefined;
      waitsFor?: undefined;
      onSend?: undefined;
    };

/** The presses that were not sent, each with the side it was pressed for, for the scorer to send or clear. */
export function HeldEntries({ runs, canSend, waitsFor, onSend, onClear, over }: HeldEntriesProps) {
  return (
    <div className="alert warning inline inline-error" role="status">
      <span>
        {lead(runs)}
        {from(over)}
        {": "}
        {runsWords(
          runs,
          runs.some((run) => run.doubt !== true),
        )}
        {"."}
        {onSend !== undefined && !canSend && waitsFor != null && (
          <>
            {" Send waits for "}
            <SidesOwn name={waitsFor} /> turn.
          </>
        )}
      </span>
      <span className="button-row">
        {onSend !== undefined && (
          <button type="button" className="button secondary compact" disabled={!canSend} onClick={onSend}>
            Send
          </button>
        )}
        <button type="button" className="button secondary compact" onClick={onClear}>
          Clear
        </button>
      </span>
    </div>
  );
}

const IN_DOUBT = "may already have been recorded";

/** How the notice opens: what became of its presses, as far as the line knows. */
function lead(runs: readonly NamedRun[]): string {
  const doubt = runs.length > 0 && runs.every((run) => run.doubt === true);
  return doubt ? `Not confirmed, ${IN_DOUBT}` : "Not sent";
}

/**
 * Runs of presses as they read: "Anna’s T20, S19; Ben’s D16"; with
 * `markDoubt`, a run that may already have been recorded says so.
 */
export function runsText(runs: readonly NamedRun[], markDoubt = false): string {
  return runs
    .map((run) => {
      const labels = run.entries.map(entryLabel).join(", ");
      const text = run.side === null ? labels : `${run.side}’s ${labels}`;
      return markDoubt && run.doubt === true ? `${text} (${IN_DOUBT})` : text;
    })
    .join("; ");
}

/** Runs of presses as `runsText` reads them, each side's name shown as a notice shows names. */
export function runsWords(runs: readonly NamedRun[], markDoubt = false): ReactNode {
  return runs.map((run, i) => (
    <Fragment key={i}>
      {i > 0 && "; "}
      {run.side !== null && (
        <>
          <SidesOwn name={run.side} />{" "}
        </>
      )}
      {run.entries.map(entryLabel).join(", ")}
      {markDoubt && run.doubt === true && ` (${IN_DOUBT})`}
    </Fragment>
  ));
}

/**
 * A side's name and the "’s" after it, as a notice shows them: the name
 * wraps between its words only, a word wider than the line cut with "…",
 * and the notices' layer cuts the whole name to a few words where they
 * would not show whole otherwise (see EntryNotices); the whole name is the
 * hover text. The "’s" keeps to the name's last word.
 */
export function SidesOwn({ name }: { name: string }) {
  return (
    <span className="notice-side">
      <CutWords className="notice-name" text={name} />
      ’s
    </span>
  );
}

function from(over: HeldEntriesProps["over"]): ReactNode {
  if (over === undefined) return "";
  if (over === "undone") return ", the undo they were for was refused";
  if (typeof over === "string") return `, from the finished ${over}`;
  return (
    <>
      {", from "}
      <SidesOwn name={over.side} /> {over.recorded ? "recorded " : ""}turn
    </>
  );
}
