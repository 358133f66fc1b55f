import { Pencil } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import type { Match, Pair } from "../../../records";
import { actionReady, type Session } from "../../../session/useSession";
import { errorBelongsTo, useErrorClearedOnLeave } from "../commandError";
import {
  correctionCommand,
  correctionDraft,
  correctionLimits,
  correctionTitle,
  type CorrectionDraft,
} from "./correction";
import { InlineError } from "../InlineError";
import { useFocusHandOver } from "../focusHandOver";

interface ResultCorrectionProps {
  game: Match;
  session: Session;
  /** The game's position in a fixture; null for a single match. */
  index: number | null;
}

/** "Correct result": amends a finished game's final score, keeping its recorded turns. */
export function ResultCorrection({ game, session, index }: ResultCorrectionProps) {
  const [draft, setDraft] = useState<CorrectionDraft | null>(null);
  const ready = actionReady(session);
  const errorShown = errorBelongsTo(session.errorCommand, session.error, ["correct_result"], index);
  useErrorClearedOnLeave(session, draft !== null, ["correct_result"], index);

  // The form takes the place of its button: it opens on its first field, and
  // once it closes the keyboard goes back to the button rather than to the
  // page.
  const opened = draft !== null;
  const button = useRef<HTMLButtonElement>(null);
  const form = useRef<HTMLFormElement>(null);
  const handOver = useFocusHandOver();
  useEffect(() => {
    if (opened) form.current?.querySelector("input")?.focus();
  }, [opened]);
  const close = () => {
    setDraft(null);
    handOver(() => button.current);
  };

  if (draft === null) {
    return (
      <div className="result-correction">
        <button
          ref={button}
          type="button"
          className="button secondary"
          disabled={!ready}
          onClick={() => setDraft(correctionDraft(game))}
        >
          <Pencil size={16} aria-hidden />
          <span>Correct result</span>
        </button>
        <InlineError session={session} visible={errorShown} />
      </div>
    );
  }

  const limits = correctionLimits(game);
  const change = (field: "legs" | "sets", side: 0 | 1, text: string) => {
    const pair = [...draft[field]] as Pair<string>;
    pair[side] = text;
    setDraft({ ...draft, [field]: pair });
  };
  const save = async (event: FormEvent) => {
    event.preventDefault();
    const command = correctionCommand(game, index, draft);
    if (command === null || !actionReady(session)) return;
    if (await session.submit(command)) close();
  };
  return (
    <form
      ref={form}
      className="panel correction-form"
      aria-label={correctionTitle(index)}
      onSubmit={(event) => void save(event)}
    >
      <h3>{correctionTitle(index)}</h3>
      <div className="correction-sides">
        {([0, 1] as const).map((side) => (
          <fieldset key={side} className="correction-side" disabled={!ready}>
            <legend>{game.config.players[side]}</legend>
            {limits.inSets && (
              <label className="field">
                <span>Sets</span>
                <input
                  type="number"
                  inputMode="numeric"
                  min={0}
                  max={limits.maxSets}
                  step={1}
                  required
                  value={draft.sets[side]}
                  onChange={(e) => change("sets", side, e.target.value)}
                />
              </label>
            )}
            <label className="field">
              <span>{limits.legsLabel}</span>
              <input
                type="number"
                inputMode="numeric"
                min={0}
                max={limits.maxLegs}
                step={1}
                required
                value={draft.legs[side]}
                onChange={(e) => change("legs", side, e.target.value)}
              />
            </label>
          </fieldset>
        ))}
      </div>
      <p className="muted small">Correct the final score. The recorded turns are kept.</p>
      <InlineError session={session} visible={errorShown} />
      <div className="button-row">
        <button type="submit" className="button primary" disabled={!ready}>
          Save result
        </button>
        <button type="button" className="button secondary" disabled={!ready} onClick={close}>
          Cancel
        </button>
      </div>
    </form>
  );
}
