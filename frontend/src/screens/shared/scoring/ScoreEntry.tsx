import { Undo2 } from "lucide-react";
import { useContext, useRef } from "react";
import type { Match } from "../../../records";
import type { PageMode } from "../../../session/mode";
import type { Session } from "../../../session/useSession";
import { errorBelongsTo } from "../commandError";
import { CONTROL_COMMANDS, ControlNoticesInEntry } from "../ControlPanel";
import { CheckoutZivarDialog } from "./CheckoutZivarDialog";
import { DartEntry } from "./DartEntry";
import { EntryNotices } from "./EntryNotices";
import { HeldEntries, runsText, runsWords, SidesOwn, type NamedRun } from "./HeldEntries";
import type { SideRun } from "./entryQueue";
import { FinishPanel } from "./FinishPanel";
import { InlineError } from "../InlineError";
import { ConnectionLostNotice } from "../ConnectionLost";
import { TotalEntry } from "./TotalEntry";
import { useScoreEntry } from "./useScoreEntry";
import { useTightCut } from "./useTightCut";

export interface ScoreEntryProps {
  session: Session;
  game: Match;
  view: PageMode;
  /** The phone's focused scoring layout. */
  focused: boolean;
  onRematch?: () => void;
  onHome?: () => void;
  /** A fixture screen's way to the next game, when it offers one. */
  onNextGame?: () => void;
  /** Who throws now in a fixture game; the side's name otherwise. */
  thrower?: string | null;
  fixtureGame?: boolean;
}

/** The entry panel of the turn, or the finish panel once the leg is won. */
export function ScoreEntry(props: ScoreEntryProps) {
  const { session, view, focused, thrower = null, fixtureGame = false } = props;
  const {
    keysWord,
    mode,
    finished,
    heading,
    ready,
    keysReady,
    saving,
    remaining,
    hasPending,
    typed,
    field,
    slots,
    onWay,
    unplaced,
    undone,
    undoing,
    setTyped,
    pressKey,
    checkoutOpen,
    closeCheckout,
    multiplier,
    setMultiplier,
    held,
    canSendHeld,
    sendWaitsFor,
    sendHeld,
    clearHeld,
    finishedHeld,
    finishedGame,
    clearFinished,
    stray,
    clearStray,
    clearUndone,
    undo,
    panel,
    totalField,
    guardGhostTap,
    chooseMode,
    submit,
    confirmCheckout,
    bust,
    nextLeg,
    number,
    dart,
  } = useScoreEntry(session, props.game, view, thrower);
  const controlNotices = useContext(ControlNoticesInEntry);
  const throwerName = useRef<HTMLSpanElement>(null);
  useTightCut(throwerName, heading.name);
  const players = props.game.config.players;
  // Each press is named by its own game's sides, whatever game is played now.
  const named = (runs: readonly SideRun[]): NamedRun[] =>
    runs.map((run) => ({ side: run.name, doubt: run.doubt, entries: run.entries }));
  // The field takes a later turn's total while earlier ones save or wait: it says whose.
  const fieldFor = field !== null && !field.forNow ? (players[field.side] ?? null) : null;

  return (
    <section
      ref={panel}
      className={`panel score-entry${finished ? " finished" : ""}`}
      aria-label="Score entry"
      tabIndex={-1}
      onClickCapture={guardGhostTap}
    >
      <header className="entry-heading">
        {/* Named as one text: the name's own box would read as a word apart. */}
        <h2 aria-label={heading.name + heading.after}>
          {heading.name !== "" && (
            <span ref={throwerName} className="entry-thrower">
              {heading.name}
            </span>
          )}
          {heading.after}
        </h2>
        <button
          type="button"
          className="button secondary compact"
          disabled={!ready || !session.snapshot?.can_undo}
          onClick={undo}
        >
          <Undo2 size={16} aria-hidden />
          {/* A second tap while the first saves does nothing: the button says why. */}
          <span>{undoing ? "Undoing…" : "Undo"}</span>
        </button>
      </header>
      {finished ? (
        <FinishPanel
          game={props.game}
          session={session}
          desktop={view === "desktop"}
          fixtureGame={fixtureGame}
          onNextLeg={() => void nextLeg()}
          onRematch={props.onRematch}
          onHome={props.onHome}
          onNextGame={props.onNextGame}
        />
      ) : (
        <>
          <div className="segmented mode-switch" role="group" aria-label="Scoring mode">
            <button
              type="button"
              aria-pressed={mode === "total"}
              disabled={hasPending || !ready}
              onClick={() => chooseMode("total")}
            >
              Turn total
            </button>
            <button
              type="button"
              aria-pressed={mode === "zivar"}
              disabled={hasPending || !ready}
              onClick={() => chooseMode("zivar")}
            >
              Dart by dart
            </button>
            {/* The reason the switch is locked takes its place: anywhere else it would push the keys mid-turn. */}
            {hasPending && <p className="mode-hint">Finish this turn or undo its zivar to switch entry mode.</p>}
          </div>
          {mode === "total" ? (
            <TotalEntry
              fieldRef={totalField}
              typed={typed}
              typedForNow={field?.forNow ?? false}
              remaining={field?.remaining ?? remaining}
              owner={fieldFor}
              ready={keysReady}
              saving={saving}
              focused={focused}
              onType={setTyped}
              onKey={pressKey}
              onSubmit={submit}
              onBust={bust}
            />
          ) : (
            <DartEntry
              slots={slots}
              multiplier={multiplier}
              ready={keysReady}
              onMultiplier={setMultiplier}
              onNumber={number}
              onDart={dart}
            />
          )}
        </>
      )}
      <EntryNotices>
        {!session.connected && session.snapshot !== null && <ConnectionLostNotice />}
        {/* While the checkout question is open, its dialog shows the refusal. */}
        <InlineError
          session={session}
          visible={
            !(checkoutOpen && !finished) &&
            errorBelongsTo(session.errorCommand, session.error, [
              "score",
              "undo",
              ...(controlNotices ? CONTROL_COMMANDS : []),
            ])
          }
        />
        {finishedHeld.length > 0 && (
          <HeldEntries runs={named(finishedHeld)} over={finishedGame ? "game" : "leg"} onClear={clearFinished} />
        )}
        {stray.map((group) => (
          <HeldEntries
            key={`${group.seqs[0] ?? 0}/${group.over}`}
            runs={[{ side: null, doubt: group.doubt, entries: group.entries }]}
            over={{ side: group.name, recorded: group.over === "recorded" }}
            onClear={() => clearStray(group.seqs)}
          />
        ))}
        {undone.length > 0 && <HeldEntries runs={named(undone)} over="undone" onClear={clearUndone} />}
        {onWay.map((run, i) => (
          <p key={`${i}/${run.side}/${run.state}`} className="alert inline taps-ahead" role="status">
            {`${run.state === "saving" ? "Saving" : "Not confirmed"} for `}
            <SidesOwn name={run.name} />
            {` turn: ${runsText([{ side: null, entries: run.entries }])}.`}
          </p>
        ))}
        {unplaced.length > 0 && (
          <p className="alert inline taps-ahead" role="status">
            {"Waiting for the undo: "}
            {runsWords(named(unplaced))}.
          </p>
        )}
        {held.length > 0 && (
          <HeldEntries
            runs={named(held)}
            canSend={ready && !finished && canSendHeld}
            waitsFor={sendWaitsFor === null ? null : (players[sendWaitsFor] ?? null)}
            onSend={sendHeld}
            onClear={clearHeld}
          />
        )}
        {keysWord !== null && (
          <p className={`alert inline ${keysWord.refused ? "warning" : "taps-ahead"}`} role="status">
            {keysWord.text}
          </p>
        )}
      </EntryNotices>
      {checkoutOpen && !finished && (
        <CheckoutZivarDialog
          session={session}
          onChoose={(zivar) => void confirmCheckout(zivar)}
          onCancel={closeCheckout}
          onKey={pressKey}
          onRecord={submit}
        />
      )}
    </section>
  );
}
