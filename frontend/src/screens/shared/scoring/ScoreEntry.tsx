import { Undo2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { Dart, Match, ScoreAction } from "../../../records";
import { effectiveGame } from "../../../display/match";
import type { PageMode } from "../../../session/mode";
import { actionReady, scoringReady, type Session } from "../../../session/useSession";
import { errorBelongsTo } from "../commandError";
import { CheckoutZivarDialog } from "./CheckoutZivarDialog";
import { DartEntry } from "./DartEntry";
import {
  BUST_VISIT,
  checkoutVisit,
  entryHeading,
  NEXT_LEG,
  readEntryMode,
  shownMode,
  storeEntryMode,
  submitTotal,
  turnKey,
  type EntryMode,
  type Multiplier,
} from "./entry";
import { entryFocusTaken, entryFocusTarget, focusEntryNext, useEntryFocusWanted } from "./entryFocus";
import { FinishPanel } from "./FinishPanel";
import { useGhostTapGuard } from "./ghostTap";
import { InlineError } from "../InlineError";
import { TotalEntry } from "./TotalEntry";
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
  const game = effectiveGame(props.game);
  const [chosenMode, setChosenMode] = useState<EntryMode>(readEntryMode);
  const [typed, setTyped] = useState("");
  const [checkoutOpen, setCheckoutOpen] = useState(false);
  const [multiplier, setMultiplier] = useState<Multiplier>(1);

  const ready = scoringReady(session);
  const remaining = game.scores[game.turn === 1 ? 1 : 0];
  const hasPending = game.pending.length > 0;
  const mode = shownMode(chosenMode, game);
  const finished = game.leg_winner !== null;
  const heading = entryHeading(game, thrower);
  const panel = useRef<HTMLElement>(null);
  const totalField = useRef<HTMLInputElement>(null);
  const throwerName = useRef<HTMLSpanElement>(null);
  useTightCut(throwerName, heading.name);
  // Set when an action sent from the keyboard ends: the total field, or the
  // dart key that sent it, takes the focus back once it is enabled again.
  const [refocus, setRefocus] = useState<HTMLElement | "total" | null>(null);
  const guardGhostTap = useGhostTapGuard(`${finished}/${checkoutOpen}/${mode}`);

  // Everything typed or chosen belongs to one turn.
  const turn = turnKey(game);
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a new turn clears the entry; a key would also remount the panel and lose its focus
    setTyped("");
    setCheckoutOpen(false);
    setMultiplier(1);
  }, [turn]);

  // Zivar pending from any device can only be finished dart by dart; the
  // stored preference stays as it was.
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- follows zivar pending from any device, leaving the stored preference alone
    if (hasPending) setChosenMode("zivar");
  }, [hasPending]);

  // A total typed on a device that has lost control will not be recorded
  // here; the refusal names it, and the field must not offer it again.
  useEffect(() => {
    if (session.ownsControl) return;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- losing control drops what was typed, once, when it happens
    setCheckoutOpen(false);
    setTyped("");
  }, [session.ownsControl]);

  // After taking control, starting a game or winning a leg, the focus goes
  // to the control that now matters, once the answer is in.
  const focusWanted = useEntryFocusWanted();
  const canAct = actionReady(session);
  useEffect(() => {
    if (!focusWanted || !canAct || panel.current === null) return;
    entryFocusTaken();
    const target = entryFocusTarget(panel.current, totalField.current, {
      owns: session.ownsControl,
      finished,
      mode,
      desktop: view === "desktop",
    });
    // The panel is tall: focusing it must not move the page.
    target.focus({ preventScroll: target === panel.current });
  }, [focusWanted, canAct, session.ownsControl, finished, mode, view]);

  useEffect(() => {
    if (refocus === null) return;
    const target = refocus === "total" ? (mode === "total" ? totalField.current : null) : refocus;
    if (finished) {
      // The dart that sent it won the leg: its key went with the turn.
      // eslint-disable-next-line react-hooks/set-state-in-effect -- the focus can move only once the answer has re-enabled the control
      setRefocus(null);
      focusEntryNext();
    } else if (target === null || !target.isConnected) {
      setRefocus(null);
    } else if (ready && !(target as HTMLButtonElement | HTMLInputElement).disabled) {
      target.focus();
      setRefocus(null);
    }
  }, [refocus, finished, mode, ready]);

  // A leg won with a tapped key (a phone keeps no focus on its keys) leaves
  // the focus on the page; the way on takes it, unless the user has already
  // put it somewhere.
  useEffect(() => {
    if (!finished || !session.ownsControl) return;
    const active = document.activeElement;
    if (active === null || active === document.body) focusEntryNext();
  }, [finished, session.ownsControl]);

  // Sending disables the field and its buttons, which drops the focus to the
  // page; a keyboard user gets it back in the total field. On a phone only a
  // field that had the focus takes it back: a tapped button must not raise
  // the on-screen keyboard.
  const keepsFocus = (): boolean => {
    const active = document.activeElement;
    if (active === null || active === document.body) return false;
    if (active === totalField.current) return true;
    return view === "desktop" && panel.current !== null && panel.current.contains(active);
  };
  const focusedKey = (): HTMLElement | null =>
    keepsFocus() && document.activeElement instanceof HTMLElement ? document.activeElement : null;

  const send = (input: ScoreAction) => session.submit({ type: "score", input });

  const chooseMode = (next: EntryMode) => {
    if (hasPending || !scoringReady(session)) return;
    storeEntryMode(next);
    setChosenMode(next);
    setTyped("");
  };

  const submit = async () => {
    const step = submitTotal(typed, remaining, scoringReady(session));
    if (step.kind === "ask_checkout") setCheckoutOpen(true);
    if (step.kind !== "send") return;
    const focus = keepsFocus();
    if (await send(step.input)) setTyped("");
    if (focus) setRefocus("total");
  };

  const confirmCheckout = async (zivar: number) => {
    if (!scoringReady(session)) return;
    if (await send(checkoutVisit(typed, zivar))) {
      setTyped("");
      setCheckoutOpen(false);
      focusEntryNext();
    }
  };

  const bust = async () => {
    if (!scoringReady(session)) return;
    const focus = keepsFocus();
    if (await send(BUST_VISIT)) {
      setTyped("");
      setCheckoutOpen(false);
    }
    if (focus) setRefocus("total");
  };

  const nextLeg = async () => {
    const focus = keepsFocus();
    const sent = await send(NEXT_LEG);
    if (focus) setRefocus("total");
    else if (sent) focusEntryNext();
  };

  const dart = async (value: Dart) => {
    if (!scoringReady(session)) return;
    const key = focusedKey();
    await send({ type: "dart", dart: value });
    if (key !== null) setRefocus(key);
  };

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
          onClick={() => void session.submit({ type: "undo" })}
        >
          <Undo2 size={16} aria-hidden />
          <span>Undo</span>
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
          </div>
          {mode === "total" ? (
            <TotalEntry
              fieldRef={totalField}
              typed={typed}
              remaining={remaining}
              ready={ready}
              busy={session.busy}
              focused={focused}
              onType={setTyped}
              onSubmit={() => void submit()}
              onBust={() => void bust()}
            />
          ) : (
            <DartEntry
              pending={game.pending}
              multiplier={multiplier}
              ready={ready}
              onMultiplier={setMultiplier}
              onDart={(value) => void dart(value)}
            />
          )}
        </>
      )}
      {/* While the checkout question is open, its dialog shows the refusal. */}
      <InlineError
        session={session}
        visible={!(checkoutOpen && !finished) && errorBelongsTo(session.errorCommand, session.error, ["score", "undo"])}
      />
      {checkoutOpen && !finished && (
        <CheckoutZivarDialog
          session={session}
          onChoose={(zivar) => void confirmCheckout(zivar)}
          onCancel={() => setCheckoutOpen(false)}
        />
      )}
    </section>
  );
}
