import type { Fixture, Match } from "../records";
import { fixtureSummaryView } from "./fixtureSummary";

/** The panel "Fixture score": the teams' points and, once finished, the outcome. */
export function FixtureSummary({ fixture, game }: { fixture: Fixture; game: Match | null }) {
  const view = fixtureSummaryView(fixture, game);
  return (
    <section className="panel fixture-summary" aria-label="Fixture score">
      <p className="card-marker">{view.eyebrow}</p>
      <p className="muted small">{view.date}</p>
      <p className="score-line">{view.score}</p>
      {view.outcome !== null && <p>{view.outcome}</p>}
    </section>
  );
}
