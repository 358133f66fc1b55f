// The fixture's score line as every fixture view heads it.

import type { Fixture, Match } from "../records";
import { fixtureFinished, fixturePoints, SCORE_JOIN } from "../display/match";

export interface FixtureSummaryView {
  /** "Fixture complete", or the format's name while it runs. */
  eyebrow: string;
  date: string;
  /** "Harbour 3 – 2 Mill". */
  score: string;
  /** "Harbour wins the fixture", "Fixture drawn", or null while it runs. */
  outcome: string | null;
}

export function fixtureSummaryView(fixture: Fixture, game: Match | null): FixtureSummaryView {
  const finished = fixtureFinished(fixture, game);
  const points = fixturePoints(fixture, game);
  const [home, away] = fixture.teams;
  let outcome: string | null = null;
  if (finished) {
    outcome = points[0] === points[1] ? "Fixture drawn" : `${fixture.teams[points[0] > points[1] ? 0 : 1].name} wins the fixture`;
  }
  return {
    eyebrow: finished ? "Fixture complete" : fixture.format.name,
    date: fixture.date,
    score: `${home.name} ${points.join(SCORE_JOIN)} ${away.name}`,
    outcome,
  };
}
