import type { Fixture, Match } from "../../records";
import { BroadcastGraphic } from "./BroadcastGraphic";
import { CONNECTION_LOST, fixtureView, type ShownGraphic } from "./graphics";

interface FixtureGraphicProps {
  fixture: Fixture;
  game: Match | null;
  connected: boolean;
  mode: ShownGraphic;
}

/** A team fixture on air: the live game with its banner and caption, or a card. */
export function FixtureGraphic({ fixture, game, connected, mode }: FixtureGraphicProps) {
  const view = fixtureView(fixture, game, mode);
  const banner = (
    <div className="fixture-banner">
      <span className="fixture-banner-team">{view.banner[0]}</span>
      <strong className="fixture-banner-points">{view.banner[1]}</strong>
      <span className="fixture-banner-team away">{view.banner[2]}</span>
    </div>
  );
  if (mode === "scoreboard") {
    return (
      <div className="fixture-graphic fixture-live">
        {banner}
        <BroadcastGraphic game={game} connected={connected} />
        <div className="fixture-caption">
          <span>{view.caption}</span>
          <small>{view.captionSides}</small>
        </div>
      </div>
    );
  }
  return (
    <div className="fixture-graphic fixture-break">
      {banner}
      <div className="fixture-card-body">
        <p className="graphic-eyebrow">{view.title}</p>
        <h2 className="graphic-heading">{view.heading}</h2>
        {view.lastGame !== null && <p className="fixture-last-game">{view.lastGame}</p>}
        {view.subheading !== null && <h3 className="fixture-subheading">{view.subheading}</h3>}
        {view.results !== null &&
          (view.results.length === 0 ? (
            <p>No completed games yet.</p>
          ) : (
            <ol className="fixture-results">
              {view.results.map((line) => (
                <li key={line.label}>
                  <span className="fixture-result-game">{line.label}</span>
                  <span className="fixture-result-score">{line.result}</span>
                </li>
              ))}
            </ol>
          ))}
        {view.nextSides !== null && (
          <p className="fixture-next">
            <span>{view.nextSides[0]}</span>
            <span>vs</span>
            <span>{view.nextSides[1]}</span>
          </p>
        )}
        {view.allComplete && <p>All games complete</p>}
        {!connected && <p className="graphic-lost">{CONNECTION_LOST}</p>}
      </div>
    </div>
  );
}
