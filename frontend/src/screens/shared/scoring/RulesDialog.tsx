import { useState, type FormEvent } from "react";
import type { FinishRule, Match } from "../../../records";
import { gamePristine } from "../../../display/match";
import { scoringReady, type Session } from "../../../session/useSession";
import { Modal } from "../Modal";
import { errorBelongsTo, useErrorClearedOnLeave } from "../commandError";
import { InlineError } from "../InlineError";
import {
  choosePlayBy,
  fieldNumber,
  rulesCommand,
  rulesDraft,
  rulesHint,
  rulesValid,
  startingScores,
  type RulesDraft,
} from "./rules";

interface RulesDialogProps {
  game: Match;
  session: Session;
  fixture: boolean;
  onClose(): void;
}

function numberText(value: number | null): string {
  return value === null || Number.isNaN(value) ? "" : `${value}`;
}

/** Changes the current game's rules while nothing has been thrown. */
export function RulesDialog({ game, session, fixture, onClose }: RulesDialogProps) {
  const [draft, setDraft] = useState<RulesDraft>(() => rulesDraft(game, fixture));
  useErrorClearedOnLeave(session, true, ["change_rules"]);
  const pristine = gamePristine(game);
  const enabled = scoringReady(session) && pristine;
  const inSets = draft.sets_to_win !== null;
  const change = (over: Partial<RulesDraft>) => setDraft({ ...draft, ...over });

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (!enabled || !rulesValid(draft)) return;
    if (await session.submit(rulesCommand(draft, fixture))) onClose();
  };

  return (
    <Modal title="Edit current game rules" closeLabel="Close rules" closeDisabled={session.busy} onClose={onClose}>
      <p className="muted">
        {"Change the rules before any zivar or turns are recorded. Players and first throw stay the same."}
        {fixture && " Only this fixture game changes; your saved format stays unchanged."}
      </p>
      <form className="rules-form" onSubmit={(event) => void save(event)}>
        <fieldset disabled={!enabled} className="plain-fieldset">
          <label className="field">
            <span>Starting score</span>
            <select value={draft.starting_score} onChange={(e) => change({ starting_score: Number(e.target.value) })}>
              {startingScores(fixture).map((score) => (
                <option key={score} value={score}>
                  {score}
                </option>
              ))}
            </select>
          </label>
          {fixture && (
            <div className="field">
              <span id="rules-finish">Finish</span>
              <div className="segmented" role="group" aria-labelledby="rules-finish">
                {(["double", "straight"] as FinishRule[]).map((rule) => (
                  <button
                    key={rule}
                    type="button"
                    aria-pressed={draft.finish_rule === rule}
                    onClick={() => change({ finish_rule: rule })}
                  >
                    {rule === "double" ? "Double out" : "Straight out"}
                  </button>
                ))}
              </div>
            </div>
          )}
          <div className="field">
            <span id="rules-play-by">Play by</span>
            <div className="segmented" role="group" aria-labelledby="rules-play-by">
              <button type="button" aria-pressed={!inSets} onClick={() => setDraft(choosePlayBy(draft, "legs"))}>
                Legs
              </button>
              <button type="button" aria-pressed={inSets} onClick={() => setDraft(choosePlayBy(draft, "sets"))}>
                Sets
              </button>
            </div>
          </div>
          <div className="field-row">
            <label className="field">
              <span>{inSets ? "Legs to win each set" : "Legs to win"}</span>
              <input
                type="number"
                inputMode="numeric"
                min={1}
                max={25}
                step={1}
                required
                value={numberText(draft.legs_to_win)}
                onChange={(e) => change({ legs_to_win: fieldNumber(e.target.value) })}
              />
            </label>
            {inSets && (
              <label className="field">
                <span>Sets to win</span>
                <input
                  type="number"
                  inputMode="numeric"
                  min={1}
                  max={25}
                  step={1}
                  required
                  value={numberText(draft.sets_to_win)}
                  onChange={(e) => change({ sets_to_win: fieldNumber(e.target.value) })}
                />
              </label>
            )}
          </div>
          <p className="muted small">{rulesHint(draft)}</p>
        </fieldset>
        {!pristine && <p className="alert warning inline">Scoring has started. The rules can no longer be changed.</p>}
        <InlineError
          session={session}
          visible={errorBelongsTo(session.errorCommand, session.error, ["change_rules"])}
        />
        <button type="submit" className="button primary full" disabled={!enabled || !rulesValid(draft)}>
          Save rules
        </button>
      </form>
    </Modal>
  );
}
