import { ArrowDownRight } from "lucide-react";
import type { Fixture, Match } from "../../../records";
import { turnHistoryView } from "./turns";

export interface TurnHistoryPanelProps {
  game: Match;
  fixture?: Fixture | null;
  /** The game's position in the fixture, for the lineup that threw. */
  fixtureIndex?: number | null;
  /** Every turn rather than the recent ones. */
  all?: boolean;
}

/** The recorded turns, newest first, and the results of the legs won. */
export function TurnHistoryPanel({ game, fixture = null, fixtureIndex = null, all = false }: TurnHistoryPanelProps) {
  const view = turnHistoryView(game, fixture, fixtureIndex, all);
  return (
    <section className="panel turn-history" aria-label={view.heading}>
      <h2>{view.heading}</h2>
      {view.correctedNote !== null && <p className="muted small">{view.correctedNote}</p>}
      {view.rows.length === 0 ? (
        <p className="muted">No turns yet.</p>
      ) : (
        <table className="turn-table">
          <thead>
            <tr>
              <th scope="col">Player / zivar</th>
              <th scope="col" className="number">
                Score
              </th>
              <th scope="col" className="number">
                Left
              </th>
            </tr>
          </thead>
          <tbody>
            {view.rows.map((row) => (
              <tr key={row.index}>
                <td className="turn-who">
                  <span className="turn-player" title={row.player}>
                    {row.player}
                  </span>
                  <span className="turn-detail muted small">{row.detail}</span>
                </td>
                <td className={`number turn-score${row.bust ? " bust" : ""}${row.checkout ? " checkout" : ""}`}>
                  {row.checkout && <ArrowDownRight size={14} aria-hidden />}
                  {row.score}
                </td>
                <td className="number">{row.left}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {view.legs.length > 0 && (
        <>
          <h3 className="subheading">Leg results</h3>
          <ul className="leg-results" aria-label="Leg results">
            {view.legs.map((line, i) => (
              <li key={view.legs.length - i}>{line}</li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
