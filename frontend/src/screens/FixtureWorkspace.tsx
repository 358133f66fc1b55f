import { lazy, Suspense, useEffect, useState, type ReactNode } from "react";
import type { Fixture, Match } from "../records";
import { configSummary, currentThrower, effectiveGame, gamePristine } from "../display/match";
import type { PageMode } from "../session/mode";
import { actionReady, scoringReady, type Session } from "../session/useSession";
import { errorBelongsTo } from "./commandError";
import { FixtureSheet } from "./fixture/FixtureSheet";
import { lineupSideText } from "./broadcast/graphics";
import { fixtureProgress, gameTitle, rowState } from "./fixture/lineup";
import { NextGameDialog } from "./fixture/NextGameDialog";
import { RosterDialog } from "./fixture/RosterDialog";
import { FixtureSummary } from "./FixtureSummary";
import { EditRulesButton } from "./match/EditRulesButton";
import { InlineError } from "./match/InlineError";
import { Scoreboard } from "./match/Scoreboard";
import { ScoreEntry } from "./match/ScoreEntry";
import { TurnHistoryPanel } from "./match/TurnHistoryPanel";

// The card (and its PDF export) is wanted once a fixture ends: it is fetched then.
const FixtureCardButton = lazy(() => import("./fixture/FixtureCard").then((m) => ({ default: m.FixtureCardButton })));

export interface FixtureWorkspaceProps {
  session: Session;
  view: PageMode;
  /** The phone's full-screen scoring layout. */
  focused?: boolean;
  /** The scoring-control panel, placed by the workspace. */
  control: ReactNode;
  /** On the desktop, the way back to Home. */
  onHome?: () => void;
}

/** A running fixture: its score, the game on the board, and the sheet (desktop) or game list (phone). */
export function FixtureWorkspace({ session, view, focused = false, control, onHome }: FixtureWorkspaceProps) {
  const snapshot = session.snapshot;
  const fixture = snapshot?.fixture ?? null;
  const game = snapshot?.game ?? null;
  const [rostersOpen, setRostersOpen] = useState(false);
  const [nextOpen, setNextOpen] = useState(false);
  const desktop = view === "desktop";
  const completed = fixture?.completed.length ?? 0;
  const onBoard = game !== null;
  const winner = game === null ? null : effectiveGame(game).winner;

  // The phone's dialog belongs to one moment of the evening: once the game
  // it set up starts (a game appears on an empty board, or a finished one
  // moves to the completed list), is un-started, or the record changes, it
  // closes by itself.
  useEffect(() => {
    setNextOpen(false);
  }, [snapshot?.record_id, completed, onBoard, winner]);

  if (fixture === null) return null;
  const progress = fixtureProgress(fixture, game);
  const active = game !== null && winner === null;
  const openNext = () => setNextOpen(true);

  return (
    <section className={`fixture-workspace ${view}${active ? " active" : ""}${focused ? " focused" : ""}`}>
      <FixtureSummary fixture={fixture} game={game} compact={focused} />
      {desktop && progress.finished && (
        <Suspense fallback={null}>
          <FixtureCardButton fixture={fixture} game={game} />
        </Suspense>
      )}
      {game !== null ? (
        <BoardGame
          fixture={fixture}
          game={game}
          session={session}
          view={view}
          focused={focused}
          control={control}
          onHome={onHome}
          onNextGame={!desktop && !progress.finished ? openNext : undefined}
        />
      ) : (
        <section className="fixture-waiting">
          {control}
          <p className="muted">{`Choose the lineup for game ${progress.completed + 1} to begin. Later games can stay undecided.`}</p>
          {!desktop && (
            <button type="button" className="button primary full" disabled={!actionReady(session)} onClick={openNext}>
              {`Set up game ${progress.completed + 1}`}
            </button>
          )}
        </section>
      )}
      {!desktop && nextOpen && progress.firstUnplayed < progress.total && (
        <NextGameDialog fixture={fixture} index={progress.firstUnplayed} session={session} onClose={() => setNextOpen(false)} />
      )}
      {desktop ? (
        <FixtureSheet key={`${progress.completed}:${progress.onBoard}`} fixture={fixture} game={game} session={session} onRosters={() => setRostersOpen(true)} />
      ) : (
        !focused && <PhoneGames fixture={fixture} game={game} />
      )}
      {desktop && rostersOpen && <RosterDialog fixture={fixture} session={session} onClose={() => setRostersOpen(false)} />}
    </section>
  );
}

interface BoardGameProps {
  fixture: Fixture;
  game: Match;
  session: Session;
  view: PageMode;
  focused: boolean;
  control: ReactNode;
  onHome?: () => void;
  onNextGame?: () => void;
}

/** The game being played: its scoreboard, first throw while untouched, and score entry. */
function BoardGame({ fixture, game, session, view, focused, control, onHome, onNextGame }: BoardGameProps) {
  const desktop = view === "desktop";
  const index = fixture.completed.length;
  const lineups = fixture.lineups[index]?.players ?? null;
  const pristine = gamePristine(game);
  const ready = scoringReady(session);
  // As in a single match, a phone that scores keeps its keypad near the top;
  // its control box moves below the entry.
  const controlBelow = !desktop && session.ownsControl;
  const firstThrow = (side: 0 | 1) =>
    void session.submit(desktop ? { type: "fixture_starting_side", side } : { type: "scorer_starting_side", side });
  return (
    <>
      <header className="screen-heading">
        <h1 className="page-title">{gameTitle(fixture, index)}</h1>
        <p className="muted">{configSummary(game.config)}</p>
      </header>
      <div className="match-workspace">
        <div className="match-overview">
          <Scoreboard game={game} lineups={lineups} focused={focused} />
          {!controlBelow && control}
          {pristine && (
            <section className="panel first-throw">
              <div className="field">
                <span id="current-first-throw">First throw</span>
                <div className="segmented" role="group" aria-label="Current game first throw">
                  {([0, 1] as const).map((side) => (
                    <button key={side} type="button" className="long-text" aria-pressed={game.config.starting_player === side} disabled={!ready} onClick={() => firstThrow(side)}>
                      {game.config.players[side]}
                    </button>
                  ))}
                </div>
              </div>
              <p className="muted small">{`Change before the first dart or turn is recorded.${session.ownsControl ? "" : " Take scoring control to change it."}`}</p>
              <InlineError session={session} visible={errorBelongsTo(session.errorCommand, session.error, ["fixture_starting_side", "scorer_starting_side"])} />
              {desktop && (
                <>
                  <EditRulesButton session={session} game={game} fixture />
                  <button type="button" className="button secondary full" disabled={!ready} onClick={() => void session.submit({ type: "unstart_fixture_game" })}>
                    Un-start game
                  </button>
                  <p className="muted small">{`Return this game to the fixture sheet to edit or reorder it.${session.ownsControl ? "" : " Take scoring control first."}`}</p>
                </>
              )}
            </section>
          )}
        </div>
        <ScoreEntry
          session={session}
          game={game}
          view={view}
          focused={focused}
          thrower={currentThrower(fixture, game)}
          fixtureGame
          onHome={desktop ? onHome : undefined}
          onNextGame={onNextGame}
        />
        {controlBelow && control}
        {!focused && <TurnHistoryPanel game={game} fixture={fixture} fixtureIndex={index} />}
      </div>
      {desktop && <InlineError session={session} visible={errorBelongsTo(session.errorCommand, session.error, ["unstart_fixture_game"])} />}
    </>
  );
}

/** The phone's list of every game with its state. */
function PhoneGames({ fixture, game }: { fixture: Fixture; game: Match | null }) {
  const progress = fixtureProgress(fixture, game);
  return (
    <section className="panel phone-games" aria-label={progress.finished ? "Fixture results" : "Fixture games"}>
      <h2>{progress.finished ? "Fixture results" : "Fixture games"}</h2>
      <ul className="phone-game-list">
        {fixture.format.games.map((_, index) => {
          const state = rowState(fixture, game, index);
          const lineup = fixture.lineups[index];
          const onBoard = game !== null && index === progress.completed;
          return (
            <li key={index} className={onBoard ? "current" : undefined}>
              <span className="record-title">{gameTitle(fixture, index)}</span>
              <span className="small">{state.kind === "won" ? state.text : state.kind === "in_progress" ? "In progress" : "Upcoming"}</span>
              <span className="long-text">
                {lineupSideText(lineup, 0)} <span className="muted">vs</span> {lineupSideText(lineup, 1)}
              </span>
              {state.kind === "won" && <span className="muted small">{state.result}</span>}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
