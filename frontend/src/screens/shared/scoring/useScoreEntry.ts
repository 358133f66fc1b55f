import { useEffect, useRef, useState } from "react";
import type { Dart, Match, ScoreAction } from "../../../records";
import { effectiveGame } from "../../../display/match";
import type { PageMode } from "../../../session/mode";
import { actionReady, scoringReady, type Session } from "../../../session/useSession";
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
import { useGhostTapGuard } from "./ghostTap";

/**
 * The state of the turn's entry panel: what is typed or chosen for the turn,
 * the actions that send it, and where the keyboard focus goes as the answers
 * come in. `game` is the match as the snapshot has it; `thrower` who throws
 * now in a fixture game.
 */
export function useScoreEntry(session: Session, matchGame: Match, view: PageMode, thrower: string | null) {
  const game = effectiveGame(matchGame);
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

  return {
    game,
    mode,
    finished,
    heading,
    ready,
    remaining,
    hasPending,
    typed,
    setTyped,
    checkoutOpen,
    closeCheckout: () => setCheckoutOpen(false),
    multiplier,
    setMultiplier,
    panel,
    totalField,
    guardGhostTap,
    chooseMode,
    submit,
    confirmCheckout,
    bust,
    nextLeg,
    dart,
  };
}
