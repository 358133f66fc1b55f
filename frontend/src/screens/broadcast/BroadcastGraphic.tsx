import type { Match } from "../../records";
import { scoreboardView, type ScoreboardRow } from "./graphics";

interface BroadcastGraphicProps {
  game: Match | null;
  connected?: boolean;
}

/** The live scoreboard of one game, as viewers see it on the broadcast. */
export function BroadcastGraphic({ game, connected = true }: BroadcastGraphicProps) {
  const view = scoreboardView(game, connected);
  return (
    <div className={`broadcast-graphic${view.withSets ? " with-sets" : ""}`}>
      <div className="graphic-header">
        <span>
          ZIVAR <strong className="graphic-live">LIVE</strong>
        </span>
        <span className="graphic-header-right">{view.headerRight}</span>
      </div>
      <GraphicRow row={view.rows[0]} withSets={view.withSets} />
      <GraphicRow row={view.rows[1]} withSets={view.withSets} />
      <div className="graphic-footer">
        <span className="graphic-footer-left">{view.footer}</span>
        <span className="graphic-footer-right">
          {view.withSets && (
            <>
              SETS <span className="graphic-spacer" aria-hidden />
            </>
          )}
          LEGS <span className="graphic-spacer" aria-hidden /> SCORE
        </span>
      </div>
    </div>
  );
}

function GraphicRow({ row, withSets }: { row: ScoreboardRow; withSets: boolean }) {
  return (
    <div className={`graphic-row${row.active ? " active" : ""}`}>
      <span className="graphic-turn">{row.turn ? "›" : ""}</span>
      <span className="graphic-player">
        <span className="graphic-name">{row.name}</span>
        {row.darts !== null && (
          <span className="graphic-small" aria-label="Zivar thrown this leg">
            {row.darts}
          </span>
        )}
        {row.average !== null && (
          <span className="graphic-small" aria-label="Three-dart average">
            {row.average}
          </span>
        )}
      </span>
      {withSets && <span className="graphic-count">{row.sets}</span>}
      <span className="graphic-count">{row.legs}</span>
      <span className="graphic-score">{row.score}</span>
    </div>
  );
}
