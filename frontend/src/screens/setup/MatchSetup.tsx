import { ArrowLeft, Shuffle } from "lucide-react";
import type { MatchConfig } from "../../records";
import type { Session } from "../../session/useSession";
import { firstThrowHint, firstThrowLine, playBy, shownName, summaryLine } from "./draft";
import { NameCombobox } from "../shared/NameCombobox";
import { ReplaceMatchDialog } from "./ReplaceMatchDialog";
import { TargetChoice } from "./TargetChoice";
import { CutWords } from "../shared/CutWords";
import { useMatchSetup } from "./useMatchSetup";
import "./setup.css";

export interface MatchSetupProps {
  session: Session;
  /** The config a rematch starts from; null starts from the remembered one. */
  initial: MatchConfig | null;
  rematch: boolean;
  onCancel(): void;
  onCreated(): void;
}

/** The form that starts a single match, fresh or as a rematch. */
export function MatchSetup({ session, initial, rematch, onCancel, onCreated }: MatchSetupProps) {
  const {
    memory,
    draft,
    setDraft,
    drawn,
    confirming,
    cancelConfirming,
    disabled,
    valid,
    clash,
    change,
    setName,
    drawFirst,
    chooseFirst,
    start,
    submit,
  } = useMatchSetup(session, initial, onCreated);
  const inSets = draft.sets_to_win !== null;

  return (
    <section className="match-setup">
      <header className="screen-heading setup-heading">
        <button type="button" className="button secondary compact" disabled={session.busy} onClick={onCancel}>
          <ArrowLeft size={16} aria-hidden />
          <span>Back</span>
        </button>
        <h1 className="page-title">{rematch ? "Rematch" : "Set up a match"}</h1>
      </header>
      <form className="setup-grid" onSubmit={submit} noValidate>
        <div className="setup-fields">
          <fieldset className="panel setup-panel" disabled={disabled}>
            <legend>Players</legend>
            <div className="setup-panel-body">
              {/* Above the fields: a field's open list of names would cover it below. */}
              {clash && (
                <p className="alert error inline" role="alert">
                  Choose different player names.
                </p>
              )}
              {([0, 1] as const).map((side) => (
                <NameCombobox
                  key={side}
                  id={`setup-player-${side}`}
                  label={`Player ${side + 1}`}
                  value={draft.players[side]}
                  players={memory.players}
                  excluded={draft.players[side === 0 ? 1 : 0]}
                  invalid={clash}
                  disabled={disabled}
                  onChange={(name) => setName(side, name)}
                />
              ))}
            </div>
          </fieldset>
          <fieldset className="panel setup-panel" disabled={disabled}>
            <legend>Format</legend>
            <div className="setup-panel-body">
              <div className="field">
                <span id="setup-start">Starting score</span>
                <div className="segmented" role="group" aria-labelledby="setup-start">
                  {[301, 501].map((score) => (
                    <button
                      key={score}
                      type="button"
                      aria-pressed={draft.starting_score === score}
                      onClick={() => change({ starting_score: score })}
                    >
                      {score}
                    </button>
                  ))}
                </div>
              </div>
              <div className="field">
                <span>Play by</span>
                <div className="segmented" role="group" aria-label="Match format">
                  <button type="button" aria-pressed={!inSets} onClick={() => setDraft(playBy(draft, "legs"))}>
                    Legs
                  </button>
                  <button type="button" aria-pressed={inSets} onClick={() => setDraft(playBy(draft, "sets"))}>
                    Sets
                  </button>
                </div>
              </div>
              {inSets && (
                <div className="field">
                  <span>Sets to win</span>
                  <TargetChoice
                    label="Sets to win"
                    unit="sets"
                    value={draft.sets_to_win}
                    disabled={disabled}
                    onChange={(n) => change({ sets_to_win: n })}
                  />
                </div>
              )}
              <div className="field">
                <span>{inSets ? "Legs to win each set" : "Legs to win"}</span>
                <TargetChoice
                  key={inSets ? "per-set" : "match"}
                  label={inSets ? "Legs to win each set" : "Legs to win"}
                  unit="legs"
                  value={draft.legs_to_win}
                  disabled={disabled}
                  onChange={(n) => change({ legs_to_win: n })}
                />
              </div>
            </div>
          </fieldset>
          <fieldset className="panel setup-panel" disabled={disabled}>
            <legend>Throws first</legend>
            <div className="setup-panel-body">
              <div className="throw-first">
                <button type="button" className="button secondary" onClick={drawFirst}>
                  <Shuffle size={16} aria-hidden />
                  <span>Randomise</span>
                </button>
                <div className="segmented" role="group" aria-label="Throws first">
                  {([0, 1] as const).map((side) => (
                    <button
                      key={side}
                      type="button"
                      aria-pressed={draft.starting_player === side}
                      onClick={() => chooseFirst(side)}
                    >
                      {shownName(draft, side)}
                    </button>
                  ))}
                </div>
              </div>
              <p className="muted small">{firstThrowHint(draft)}</p>
            </div>
          </fieldset>
        </div>
        <section className="panel setup-summary" aria-label="Match summary">
          <p className="summary-players">
            <CutWords text={shownName(draft, 0)} />
            <span className="muted">vs</span>
            <CutWords text={shownName(draft, 1)} />
          </p>
          <p className="muted">{summaryLine(draft)}</p>
          {/* Wraps between words; a word too long for the line is cut with "…". */}
          <p className="cut-lines" title={firstThrowLine(draft, drawn)}>
            {firstThrowLine(draft, drawn)}
          </p>
          <button type="submit" className="button primary full" disabled={!valid || disabled}>
            {session.busy ? "Starting…" : "Start match"}
          </button>
        </section>
      </form>
      {confirming !== null && (
        <ReplaceMatchDialog
          busy={session.busy}
          fixture={confirming === "fixture"}
          onCancel={cancelConfirming}
          onConfirm={() => void start()}
        />
      )}
    </section>
  );
}
