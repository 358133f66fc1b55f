import { useState, type FormEvent } from "react";
import type { MatchConfig } from "../../records";
import { replacementKind } from "../../display/match";
import { actionReady, type Session } from "../../session/useSession";
import { useErrorClearedOnLeave } from "../shared/commandError";
import { focusEntryNext } from "../shared/scoring/entryFocus";
import { copyConfig, draftValid, drawSide, namesClash } from "./draft";
import { readSetupMemory } from "./memory";

/**
 * The match setup form's state: the draft config (from `initial`, else the
 * remembered one), whether the first thrower was drawn, and the question
 * before a new match replaces the current one. `onCreated` follows a match
 * the server has started.
 */
export function useMatchSetup(session: Session, initial: MatchConfig | null, onCreated: () => void) {
  // Read once: names saved while the form is open show up next time.
  const [memory] = useState(readSetupMemory);
  useErrorClearedOnLeave(session, true, ["new_match"]);
  const [draft, setDraft] = useState<MatchConfig>(() => copyConfig(initial ?? memory.config));
  const [drawn, setDrawn] = useState(false);
  // The kind of record the confirmation is about, while it is shown.
  const [confirming, setConfirming] = useState<"match" | "fixture" | null>(null);

  const ready = actionReady(session);
  const disabled = !ready || confirming !== null;
  const valid = draftValid(draft);
  const clash = namesClash(draft.players);
  const replacing = replacementKind(session.snapshot);

  const change = (over: Partial<MatchConfig>) => setDraft((current) => ({ ...current, ...over }));
  const setName = (side: 0 | 1, name: string) =>
    setDraft((current) => {
      const players: [string, string] = [...current.players];
      players[side] = name;
      return { ...current, players };
    });
  const drawFirst = () => {
    change({ starting_player: drawSide() });
    setDrawn(true);
  };
  const chooseFirst = (side: 0 | 1) => {
    change({ starting_player: side });
    setDrawn(false);
  };

  const start = async () => {
    if (await session.submit({ type: "new_match", config: draft })) {
      // The button that sent it goes with the form: the turn's entry takes the keyboard.
      focusEntryNext();
      onCreated();
    } else setConfirming(null);
  };

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!valid || !actionReady(session)) return;
    if (replacing !== null) setConfirming(replacing);
    else void start();
  };

  return {
    memory,
    draft,
    setDraft,
    drawn,
    confirming,
    cancelConfirming: () => setConfirming(null),
    disabled,
    valid,
    clash,
    change,
    setName,
    drawFirst,
    chooseFirst,
    start,
    submit,
  };
}
