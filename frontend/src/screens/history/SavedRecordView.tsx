import { useState } from "react";
import { dartLabel, effectiveGame, LABEL_JOIN } from "../../display/match";
import { FixtureSummary } from "../shared/FixtureSummary";
import { Scoreboard } from "../shared/scoring/Scoreboard";
import { TurnHistoryPanel } from "../shared/scoring/TurnHistoryPanel";
import { firstShownGame, savedGameAt, savedGameHeading, savedGameRows, type HistoryDetail } from "./history";

/** A read-only view of one saved match or fixture. */
export function SavedRecordView({ record }: { record: HistoryDetail }) {
  const fixture = record.fixture;
  const [position, setPosition] = useState(() => (fixture !== null ? firstShownGame(fixture) : 0));
  const game = savedGameAt(record, position);
  const fixturePosition = fixture !== null ? position : null;
  return (
    <div className="saved-record">
      {fixture !== null && (
        <>
          <FixtureSummary fixture={fixture} game={record.game} />
          <section className="panel saved-games" aria-label="Saved fixture games">
            <h2>Fixture games</h2>
            <ul className="record-list">
              {savedGameRows(record).map((row) => (
                <li key={row.position}>
                  <button
                    type="button"
                    className="record-button"
                    aria-pressed={row.position === position}
                    onClick={() => setPosition(row.position)}
                  >
                    <span className="record-title">{row.title}</span>
                    <span>{row.lineups}</span>
                    <span className="muted small">{row.rules}</span>
                    <span className="record-kind small">{row.state}</span>
                  </button>
                </li>
              ))}
            </ul>
          </section>
        </>
      )}
      {game !== null ? (
        <SavedGame record={record} fixturePosition={fixturePosition} />
      ) : (
        fixture !== null && (
          <p className="panel muted">This game has not started. Open the fixture to edit its lineup and first throw.</p>
        )
      )}
    </div>
  );
}

function SavedGame({ record, fixturePosition }: { record: HistoryDetail; fixturePosition: number | null }) {
  const game = savedGameAt(record, fixturePosition ?? 0)!;
  const heading = savedGameHeading(game, fixturePosition);
  const lineups = fixturePosition !== null ? (record.fixture?.lineups[fixturePosition]?.players ?? null) : null;
  const pending = effectiveGame(game).pending;
  return (
    <section className="saved-game">
      <header className="screen-heading">
        <h2>{heading.title}</h2>
        <p className="muted">{heading.summary}</p>
      </header>
      <Scoreboard game={game} lineups={lineups} />
      {pending.length > 0 && <p className="muted">{`Unfinished visit: ${pending.map(dartLabel).join(LABEL_JOIN)}`}</p>}
      <TurnHistoryPanel game={game} fixture={record.fixture} fixtureIndex={fixturePosition} all />
    </section>
  );
}
