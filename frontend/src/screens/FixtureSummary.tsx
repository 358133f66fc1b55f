import type { Fixture, Match } from "../records";
import { fixtureSummaryView } from "./fixtureSummaryView";

/**
 * The panel "Fixture score": the teams' points and, once finished, the
 * outcome; `compact` keeps only the score line.
 */
export function FixtureSummary({ fixture, game, compact = false }: { fixture: Fixture; game: Match | null; compact?: boolean }) {
  const view = fixtureSummaryView(fixture, game);
  return (
    <section className={`panel fixture-summary${compact ? " compact" : ""}`} aria-label="Fixture score">
      {!compact && <p className="card-marker summary-name">{view.eyebrow}</p>}
      {!compact && <p className="muted small summary-date">{view.date}</p>}
      <p className="score-line long-text">{view.score}</p>
      {view.outcome !== null && <p className="long-text">{view.outcome}</p>}
    </section>
  );
}
