import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import type { Dart, Match } from "../../../records";
import { effectiveGame } from "../../../display/match";
import type { PageMode } from "../../../session/mode";
import { actionReady, entryReady, scoringReady, type Session } from "../../../session/useSession";
import {
  entryHeading,
  NEXT_LEG,
  readEntryMode,
  shownMode,
  storeEntryMode,
  type EntryMode,
  type KeypadKey,
  type Multiplier,
} from "./entry";
import { entryQueueOf } from "./sessionEntryQueue";
import { useFocusBackToTotal } from "./focusBack";
import { entryFocusTaken, entryFocusTarget, focusEntryNext, useEntryFocusWanted } from "./entryFocus";
import { useGhostTapGuard } from "./ghostTap";
import {
  keptKeysGo,
  keptWord,
  NO_KEYS,
  refusalReason,
  totalTaker,
  useDeskKeys,
  type EntryShown,
  type KeptKeys,
} from "./deskKeys";

/**
 * The state of the turn's entry panel: what is typed or chosen for the turn,
 * the actions that send it, and where the keyboard focus goes as the answers
 * come in. `game` is the match as the snapshot has it; `thrower` who throws
 * now in a fixture game.
 */
export function useScoreEntry(session: Session, matchGame: Match, view: PageMode, thrower: string | null) {
  const game = effectiveGame(matchGame);
  const [chosenMode, setChosenMode] = useState<EntryMode>(readEntryMode);
  // The line of presses is the session's: it outlives this panel. It reads
  // the session as it is at the moment it sends, which may be ahead of this
  // render.
  const { port, queue } = entryQueueOf(session);
  useLayoutEffect(() => port.follow(session));
  const entries = useSyncExternalStore(queue.subscribe, queue.getState);
  const { typed, multiplier } = entries;
  const checkoutOpen = entries.checkout !== null;

  const ready = scoringReady(session);
  // The keys stay live while a request is in flight, unconfirmed or the
  // connection is down: what is pressed then waits its turn in the queue,
  // or is held for the scorer to send.
  const keysReady = entryReady(session);
  // Presses waiting behind the checkout question are not being saved: they wait for its answer.
  const saving = session.busy || entries.sending || (entries.going.length > 0 && entries.checkout === null);
  const remaining = game.scores[game.turn === 1 ? 1 : 0];
  const hasPending = game.pending.length > 0;
  const mode = shownMode(chosenMode, game);
  const finished = game.leg_winner !== null;
  const heading = entryHeading(game, thrower);
  const panel = useRef<HTMLElement>(null);
  const totalField = useRef<HTMLInputElement>(null);
  // Set when a press from the keyboard is sent: the total field, or the dart
  // key, takes the focus back if a failure's disabled controls dropped it.
  const [refocus, setRefocus] = useState<HTMLElement | "total" | null>(null);
  const guardGhostTap = useGhostTapGuard(`${finished}/${checkoutOpen}/${mode}`);

  // Each change of the session may let the next press go, hold them (a
  // connection or control that went, a turn that did not come) or settle an
  // unconfirmed one.
  useEffect(() => {
    queue.drive();
  }, [queue, session.connected, session.busy, session.uncertain, session.snapshot, session.ownsControl]);

  // Zivar pending from any device can only be finished dart by dart
  // (`shownMode`); once that visit ends, this device's own mode is back.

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

  useFocusBackToTotal(panel, totalField, view === "desktop" && mode === "total" && !finished && session.ownsControl);

  const settled = ready && !saving;
  useEffect(() => {
    if (refocus === null) return;
    const target = refocus === "total" ? (mode === "total" ? totalField.current : null) : refocus;
    if (finished) {
      // The press that was sent won the leg: its key went with the turn.
      // eslint-disable-next-line react-hooks/set-state-in-effect -- the focus can move only once the answer has re-enabled the control
      setRefocus(null);
      focusEntryNext();
    } else if (target === null || !target.isConnected) {
      setRefocus(null);
    } else if (settled && !(target as HTMLButtonElement | HTMLInputElement).disabled) {
      // Only a focus that was dropped comes back: one the user moved stays.
      const active = document.activeElement;
      if (active === null || active === document.body) target.focus();
      setRefocus(null);
    }
  }, [refocus, finished, mode, settled]);

  // A leg won with a tapped key (a phone keeps no focus on its keys) leaves
  // the focus on the page; the way on takes it, unless the user has already
  // put it somewhere.
  useEffect(() => {
    if (!finished || !session.ownsControl) return;
    const active = document.activeElement;
    if (active === null || active === document.body) focusEntryNext();
  }, [finished, session.ownsControl]);

  // A failure disables the field and its buttons, which drops the focus to
  // the page; a keyboard user gets it back where it was. On a phone only a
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

  const chooseMode = (next: EntryMode) => {
    if (hasPending || !scoringReady(session)) return;
    storeEntryMode(next);
    setChosenMode(next);
    queue.clearTyped();
  };

  const submit = () => {
    if (!entryReady(session)) return;
    if (keepsFocus()) setRefocus("total");
    queue.record();
  };

  const confirmCheckout = async (zivar: number) => {
    if (!scoringReady(session)) return;
    if (await queue.answerCheckout(zivar)) focusEntryNext();
  };

  const bust = () => {
    if (!entryReady(session)) return;
    if (keepsFocus()) setRefocus("total");
    queue.bust();
  };

  const nextLeg = async () => {
    const focus = keepsFocus();
    const sent = await session.submit({ type: "score", input: NEXT_LEG });
    if (focus) setRefocus("total");
    else if (sent) focusEntryNext();
  };

  const press = (send: () => void) => {
    if (!entryReady(session)) return;
    const key = focusedKey();
    if (key !== null) setRefocus(key);
    send();
  };

  // The desk's keys reach the entry whatever was clicked last.
  const lineBusy = entries.sending || entries.undoing;
  const turnSide = game.turn === 1 ? 1 : 0;
  // A checkout on its way, or unconfirmed, or a dart that wins the leg, may
  // end the leg: what is typed meanwhile is for the turn its answer shows,
  // not for the next visit of this leg.
  const legMayEnd =
    entries.legMayEnd ||
    entries.onWay.some(
      (run) => run.side === turnSide && run.entries[0]?.kind === "total" && run.entries[0].text === String(remaining),
    );
  const shown: EntryShown = {
    finished,
    mode,
    chosen: chosenMode,
    hasPending,
    slotsFull: entries.slots.every((slot) => slot.state !== null),
    tappedAhead: entries.onWay.some((run) => run.entries.some((entry) => entry.kind === "dart")),
    owns: session.ownsControl,
    onWay:
      session.busy && !lineBusy
        ? "action"
        : legMayEnd
          ? "ending"
          : lineBusy || entries.going.length > 0
            ? "press"
            : "nothing",
  };
  const taker = totalTaker(shown);
  const reason = taker === "none" ? refusalReason(game, shown) : "";
  const [kept, setKept] = useState<KeptKeys>(NO_KEYS);
  const keptNow = useRef(kept);
  const keep = (keys: KeptKeys) => {
    if (keys === keptNow.current) return;
    keptNow.current = keys;
    setKept(keys);
  };
  useDeskKeys({
    on: view === "desktop" && (session.ownsControl || session.busy),
    field: totalField,
    taker,
    typed: () => queue.getState().typed,
    kept: () => keptNow.current,
    settle: () => {
      const { kept: left, steps } = keptKeysGo(keptNow.current, taker, queue.getState().typed);
      keep(left);
      for (const step of steps) {
        if (step.kind === "type") queue.type(step.text);
        else submit();
      }
    },
    type: (text) => queue.type(text),
    record: submit,
    keep,
  });
  const other = game.config.players[game.turn === 1 ? 0 : 1] ?? "";
  // Keys named as not entered are a warning; keys waiting for the next turn,
  // or a total typed ahead, are on their way, not a fault (once sent, the
  // line names it with its side).
  const keysWord: { text: string; refused: boolean } | null =
    kept.digits !== "" || kept.totals.some((total) => total !== "")
      ? { text: keptWord(kept, reason), refused: !kept.waiting }
      : mode !== "zivar"
        ? null
        : typed !== "" && taker === "ahead"
          ? { text: `Typed for ${other}’s turn: ${typed}. Enter records it.`, refused: false }
          : null;

  return {
    game,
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
    field: entries.field,
    slots: entries.slots,
    onWay: entries.onWay,
    unplaced: entries.unplacedRuns,
    undone: entries.undoneRuns,
    undoing: entries.undoing,
    setTyped: (text: string) => queue.type(text),
    pressKey: (key: KeypadKey) => queue.press(key),
    checkoutOpen,
    closeCheckout: () => queue.cancelCheckout(),
    multiplier,
    setMultiplier: (value: Multiplier) => queue.chooseMultiplier(value),
    held: entries.heldRuns,
    canSendHeld: entries.canSendHeld,
    sendWaitsFor: entries.sendWaitsFor,
    sendHeld: () => queue.sendHeld(),
    clearHeld: () => queue.clearHeld(),
    finishedHeld: entries.finishedRuns,
    finishedGame: entries.finishedGame,
    clearFinished: () => queue.clear(entries.finishedSeqs),
    stray: entries.stray,
    clearStray: (seqs: readonly number[]) => queue.clear(seqs),
    clearUndone: () => queue.clear(entries.undoneSeqs),
    undo: () => void queue.undo(),
    panel,
    totalField,
    guardGhostTap,
    chooseMode,
    submit,
    confirmCheckout,
    bust,
    nextLeg,
    number: (segment: number) => press(() => queue.number(segment)),
    dart: (value: Dart) => press(() => queue.dart(value)),
  };
}
