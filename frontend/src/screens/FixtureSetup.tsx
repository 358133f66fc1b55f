import { ArrowLeft, Plus } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import type { GameKind, Pair, Team } from "../records";
import { actionReady, type Session } from "../session/useSession";
import { newUuid } from "../session/ids";
import {
  addGroup,
  copyName,
  defaultFixtureFormat,
  emptyTeam,
  flattenFormat,
  groupFormat,
  MAX_GAMES,
  moveGroup,
  NAME_MAX,
  removeGroup,
  reviewGroupLine,
  reviewSummary,
  teamPairError,
  todayText,
  totalGames,
  type FormatDraft,
} from "./fixture/format";
import { FormatGroupEditor } from "./fixture/FormatGroupEditor";
import { PlayerLimitSelect } from "./fixture/PlayerLimitSelect";
import { TeamEditor } from "./fixture/TeamEditor";
import { replacementKind } from "./setup/draft";

export interface FixtureSetupProps {
  session: Session;
  onCancel(): void;
  onCreated(): void;
}

const STEPS = ["Format", "Teams", "Review"] as const;
const TEAM_LABELS = ["Home team", "Away team"] as const;

/** The three-step wizard that creates a fixture: format, teams, review. */
export function FixtureSetup({ session, onCancel, onCreated }: FixtureSetupProps) {
  const [step, setStep] = useState(0);
  const [draft, setDraft] = useState<FormatDraft>(() => groupFormat(defaultFixtureFormat()));
  const [teams, setTeams] = useState<Pair<Team>>(() => [emptyTeam(), emptyTeam()]);
  const [date, setDate] = useState(todayText);
  const [message, setMessage] = useState("");
  const [pickerOpen, setPickerOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const form = useRef<HTMLFormElement>(null);
  const top = useRef<HTMLElement>(null);
  const keepButton = useRef<HTMLButtonElement>(null);

  const snapshot = session.snapshot;
  const savedFormats = snapshot?.formats ?? [];
  const savedTeams = snapshot?.teams ?? [];
  const ready = actionReady(session);
  const disabled = !ready || confirming;
  const total = totalGames(draft);
  const formatSaved = savedFormats.some((format) => format.id === draft.id);
  const teamError = teamPairError(teams);

  const edit = (next: FormatDraft) => {
    setDraft(next);
    setMessage("");
  };
  const setTeam = (side: 0 | 1, team: Team) => {
    setTeams((current) => {
      const next: Pair<Team> = [...current];
      next[side] = team;
      return next;
    });
    setMessage("");
  };
  const goTo = (next: number) => {
    setStep(next);
    setMessage("");
    top.current?.scrollIntoView?.({ block: "start" });
  };
  const formValid = () => form.current?.reportValidity() ?? false;

  const saveFormat = async (asCopy: boolean) => {
    if (!formValid() || !actionReady(session)) return;
    const format = flattenFormat(draft);
    const saved = asCopy ? { ...format, id: newUuid(), name: copyName(format.name) } : format;
    if (await session.submit({ type: "save_format", format: saved })) {
      if (asCopy) setDraft((current) => ({ ...current, id: saved.id, name: saved.name }));
      setMessage("Format saved.");
    }
  };
  const deleteFormat = async () => {
    if (await session.submit({ type: "delete_format", id: draft.id })) {
      setDraft((current) => ({ ...current, id: newUuid() }));
      setMessage("Saved format deleted. This draft is unchanged.");
    }
  };
  const saveTeam = async (side: 0 | 1) => {
    const team = teams[side];
    if (await session.submit({ type: "save_team", team })) setMessage(`${team.name} saved.`);
  };
  const deleteTeam = async (side: 0 | 1) => {
    if (await session.submit({ type: "delete_team", id: teams[side].id })) {
      setTeams((current) => {
        const next: Pair<Team> = [...current];
        next[side] = { ...next[side], id: newUuid() };
        return next;
      });
      setMessage("Saved team deleted.");
    }
  };

  const create = async () => {
    const created = await session.submit({ type: "new_fixture", format: flattenFormat(draft), teams, date });
    setConfirming(false);
    if (created) onCreated();
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!actionReady(session) || confirming) return;
    if (step === 1 && teamError !== null) return;
    if (step < 2) {
      goTo(step + 1);
      return;
    }
    if (replacementKind(snapshot) !== null) setConfirming(true);
    else void create();
  };

  // The confirmation takes the focus, so the keyboard answers it first.
  useEffect(() => {
    if (confirming) keepButton.current?.focus();
  }, [confirming]);

  let gameStart = 1;
  return (
    <section className="fixture-setup" ref={top}>
      <header className="screen-heading setup-heading">
        <button type="button" className="button secondary compact" disabled={session.busy} onClick={onCancel}>
          <ArrowLeft size={16} aria-hidden />
          <span>Back</span>
        </button>
        <h1 className="page-title">Set up a fixture</h1>
      </header>
      <ol className="wizard-steps" aria-label="Steps">
        {STEPS.map((name, index) => (
          <li key={name} className={index === step ? "current" : undefined} aria-current={index === step ? "step" : undefined}>
            {`${index + 1}. ${name}`}
          </li>
        ))}
      </ol>
      <form ref={form} className="fixture-form" onSubmit={submit}>
        <fieldset className="wizard-fields" disabled={disabled}>
          {step === 0 && (
            <>
              <section className="panel wizard-panel">
                <header className="wizard-panel-head">
                  <div>
                    <h2>Games and rules</h2>
                    <p className="muted small">Set the rules once for each group. Groups play from top to bottom.</p>
                  </div>
                  {savedFormats.length > 0 && (
                    <button type="button" className="button secondary compact" aria-expanded={pickerOpen} onClick={() => setPickerOpen(!pickerOpen)}>
                      Load saved format
                    </button>
                  )}
                </header>
                {pickerOpen && savedFormats.length > 0 && (
                  <section className="saved-picker" aria-label="Saved formats">
                    <h3>Choose a saved format</h3>
                    <ul className="record-list">
                      {savedFormats.map((format) => (
                        <li key={format.id}>
                          <button
                            type="button"
                            className="record-button"
                            onClick={() => {
                              edit(groupFormat(format));
                              setPickerOpen(false);
                            }}
                          >
                            <span className="record-title">{format.name}</span>
                            <span className="muted small">{`${format.games.length} games`}</span>
                          </button>
                        </li>
                      ))}
                    </ul>
                  </section>
                )}
                <div className="format-groups">
                  {draft.groups.map((group, index) => {
                    const start = gameStart;
                    gameStart += group.count;
                    return (
                      <FormatGroupEditor
                        key={group.id}
                        group={group}
                        index={index}
                        start={start}
                        total={total}
                        groupCount={draft.groups.length}
                        onChange={(next) => edit({ ...draft, groups: draft.groups.map((g, i) => (i === index ? next : g)) })}
                        onMove={(stepBy) => edit(moveGroup(draft, index, stepBy))}
                        onRemove={() => edit(removeGroup(draft, index))}
                      />
                    );
                  })}
                </div>
                <div className="button-row wizard-add">
                  {(["singles", "doubles"] as GameKind[]).map((kind) => (
                    <button key={kind} type="button" className="button secondary compact" disabled={total >= MAX_GAMES} onClick={() => edit(addGroup(draft, kind))}>
                      <Plus size={16} aria-hidden />
                      <span>{`Add ${kind} group`}</span>
                    </button>
                  ))}
                  <span className="muted">{`${total} games in total`}</span>
                </div>
              </section>
              <details className="panel wizard-panel">
                <summary>Player selection rules</summary>
                <p className="muted small">
                  Controls whether the same player can be selected for multiple games. A player can play both singles and doubles.
                </p>
                <PlayerLimitSelect kind="singles" value={draft.singles_limit} onChange={(value) => edit({ ...draft, singles_limit: value })} />
                <PlayerLimitSelect kind="doubles" value={draft.doubles_limit} onChange={(value) => edit({ ...draft, doubles_limit: value })} />
              </details>
              <section className="panel wizard-panel">
                <h2>Keep this format for next time</h2>
                <label className="field">
                  <span>Format name</span>
                  <input required maxLength={NAME_MAX} value={draft.name} onChange={(event) => edit({ ...draft, name: event.target.value })} />
                </label>
                <div className="button-row">
                  <button type="button" className="button secondary" onClick={() => void saveFormat(false)}>
                    {formatSaved ? "Update saved format" : "Save format"}
                  </button>
                  {formatSaved && (
                    <>
                      <button type="button" className="button secondary" onClick={() => void saveFormat(true)}>
                        Save as copy
                      </button>
                      <button type="button" className="button danger" onClick={() => void deleteFormat()}>
                        Delete saved format
                      </button>
                    </>
                  )}
                </div>
              </section>
            </>
          )}
          {step === 1 && (
            <>
              <p className="muted">Choose a saved team or type a new name. Players can be added now or later.</p>
              <div className="setup-fields">
                {([0, 1] as const).map((side) => {
                  const team = teams[side];
                  const saved = savedTeams.some((candidate) => candidate.id === team.id);
                  return (
                    <section key={side} className="panel wizard-panel" aria-label={TEAM_LABELS[side]}>
                      <h2>{TEAM_LABELS[side]}</h2>
                      <TeamEditor
                        id={`fixture-team-${side}`}
                        label={TEAM_LABELS[side]}
                        team={team}
                        savedTeams={savedTeams}
                        excluded={teams[side === 0 ? 1 : 0].name}
                        disabled={disabled}
                        onChange={(next) => setTeam(side, next)}
                      />
                      <div className="button-row">
                        <button type="button" className="button secondary compact" onClick={() => void saveTeam(side)}>
                          {saved ? "Update saved team" : "Save team"}
                        </button>
                        <button type="button" className="button secondary compact" onClick={() => setTeam(side, emptyTeam())}>
                          Clear team
                        </button>
                        {saved && (
                          <button type="button" className="button danger compact" onClick={() => void deleteTeam(side)}>
                            Delete saved team
                          </button>
                        )}
                      </div>
                    </section>
                  );
                })}
              </div>
              {teamError !== null && (
                <p className="alert error inline" role="alert">
                  {teamError}
                </p>
              )}
            </>
          )}
          {step === 2 && (
            <section className="panel wizard-panel wizard-review">
              <h2 className="long-text">{`${teams[0].name} vs ${teams[1].name}`}</h2>
              <p className="muted long-text">{reviewSummary(draft)}</p>
              <label className="field">
                <span>Fixture date</span>
                <input type="date" required value={date} onChange={(event) => setDate(event.target.value)} />
              </label>
              <ul className="review-groups">
                {draft.groups.map((group) => {
                  const line = reviewGroupLine(group);
                  return (
                    <li key={group.id}>
                      <strong>{line.count}</strong>
                      {line.rest}
                    </li>
                  );
                })}
              </ul>
              <p className="muted">Choose each game’s players when you’re ready to play it.</p>
            </section>
          )}
        </fieldset>
        <p className="wizard-status" role="status" aria-live="polite">
          {message}
        </p>
        <div className="button-row wizard-nav">
          {step > 0 && (
            <button type="button" className="button secondary" disabled={disabled} onClick={() => goTo(step - 1)}>
              Previous
            </button>
          )}
          <button type="submit" className="button primary" disabled={disabled || (step === 1 && teamError !== null)}>
            {step === 2 ? "Create fixture" : "Continue"}
          </button>
        </div>
      </form>
      {confirming && (
        <section className="confirm-box" role="alertdialog" aria-labelledby="fixture-replace-title" aria-describedby="fixture-replace-text">
          <h2 id="fixture-replace-title" className="confirm-title">
            Replace current match or fixture?
          </h2>
          <p id="fixture-replace-text">The unfinished match or fixture will be saved in History so you can return to it.</p>
          <div className="button-row end">
            <button ref={keepButton} type="button" className="button secondary" disabled={!ready} onClick={() => setConfirming(false)}>
              Keep current fixture
            </button>
            <button type="button" className="button primary" disabled={!ready} onClick={() => void create()}>
              Replace and create fixture
            </button>
          </div>
        </section>
      )}
    </section>
  );
}
