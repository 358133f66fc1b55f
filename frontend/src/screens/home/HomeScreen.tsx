import { Trophy } from "lucide-react";
import type { Fixture, Match } from "../../records";
import {
  configSummary,
  effectiveGame,
  fixtureFinished,
  fixturePoints,
  positionLabel,
  SCORE_JOIN,
} from "../../display/match";
import "./home.css";

interface HomeScreenProps {
  game: Match | null;
  fixture: Fixture | null;
  disabled: boolean;
  onNewMatch(): void;
  onNewFixture(): void;
  onViewMatch(): void;
}

/** The desktop's Home tab: start something new, or go back to what is on. */
export function HomeScreen({ game, fixture, disabled, onNewMatch, onNewFixture, onViewMatch }: HomeScreenProps) {
  return (
    <section className="home-screen">
      <h1 className="page-title">Home</h1>
      <div className="home-grid">
        <article className="panel home-card">
          <h2>Start a match</h2>
          <p className="muted">301 or 501 · Legs or sets</p>
          <button type="button" className="button primary" disabled={disabled} onClick={onNewMatch}>
            New match
          </button>
        </article>
        <article className="panel home-card">
          <h2>League fixture</h2>
          <p className="muted">Saved formats · Teams · Singles and doubles</p>
          <button type="button" className="button primary" disabled={disabled} onClick={onNewFixture}>
            New fixture
          </button>
        </article>
        {fixture !== null ? (
          <FixtureCard fixture={fixture} game={game} onView={onViewMatch} />
        ) : game !== null ? (
          <GameCard game={game} onView={onViewMatch} />
        ) : null}
      </div>
    </section>
  );
}

function FixtureCard({ fixture, game, onView }: { fixture: Fixture; game: Match | null; onView(): void }) {
  const finished = fixtureFinished(fixture, game);
  const points = fixturePoints(fixture, game);
  return (
    <article className="panel home-card">
      <p className="card-marker">{finished ? "Last fixture" : "Current fixture"}</p>
      <h2>{`${fixture.teams[0].name} vs ${fixture.teams[1].name}`}</h2>
      <p className="score-line">{points.join(SCORE_JOIN)}</p>
      <button type="button" className="button secondary" onClick={onView}>
        {finished ? "View fixture result" : "Resume fixture"}
      </button>
    </article>
  );
}

function GameCard({ game, onView }: { game: Match; onView(): void }) {
  const shown = effectiveGame(game);
  const winner = shown.winner;
  const { players } = shown.config;
  const inSets = shown.config.sets_to_win != null;
  return (
    <article className="panel home-card">
      <p className="card-marker">{winner !== null ? "Last result" : "Current match"}</p>
      <h2 className="card-title">
        {winner !== null ? (
          <>
            <Trophy size={18} aria-hidden />
            <span>{`${players[winner] ?? ""} wins`}</span>
          </>
        ) : (
          <span>{positionLabel(shown)}</span>
        )}
      </h2>
      <p>{`${players[0]} vs ${players[1]}`}</p>
      {winner !== null && (
        <p className="score-line">
          {inSets ? `${shown.sets.join(SCORE_JOIN)} in sets` : `${shown.legs.join(SCORE_JOIN)} in legs`}
        </p>
      )}
      <p className="muted">{configSummary(shown.config)}</p>
      <button type="button" className="button secondary" onClick={onView}>
        {winner !== null ? "View last result" : "Resume match"}
      </button>
    </article>
  );
}
