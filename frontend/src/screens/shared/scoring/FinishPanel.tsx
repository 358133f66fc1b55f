import { Trophy } from "lucide-react";
import { useState, type CSSProperties } from "react";
import type { Match } from "../../../records";
import { actionReady, scoringReady, type Session } from "../../../session/useSession";
import { finishAction, finishView } from "./finish";
import { ResultCorrection } from "./ResultCorrection";
import { CutWords } from "../CutWords";

export interface FinishPanelProps {
  game: Match;
  session: Session;
  desktop: boolean;
  fixtureGame: boolean;
  onNextLeg(): void;
  onRematch?: () => void;
  onHome?: () => void;
  onNextGame?: () => void;
}

/** The number of letters in the longest word of `text`. */
function longestWord(text: string): number {
  return Math.max(0, ...text.split(" ").map((word) => [...word].length));
}

/** After a won leg: who won what, the score, the leg results and the way on. */
export function FinishPanel({
  game,
  session,
  desktop,
  fixtureGame,
  onNextLeg,
  onRematch,
  onHome,
  onNextGame,
}: FinishPanelProps) {
  const view = finishView(game);
  const [allShown, setAllShown] = useState(false);
  const action = finishAction(game, fixtureGame, desktop);
  return (
    <div className="finish-panel">
      <Trophy size={34} aria-hidden className="finish-trophy" />
      <p className="card-marker">{view.label}</p>
      <div className="finish-line-box">
        {/* The type shrinks with the longest word of the name, down to a
            floor; a word still too wide is cut with "…". */}
        <p className="finish-line" style={{ "--name-letters": String(longestWord(view.winner)) } as CSSProperties}>
          <CutWords text={view.winner} /> {view.outcome}
        </p>
      </div>
      <p className="score-line">{view.score}</p>
      {view.lastLeg !== null && (
        <div className="finish-legs" aria-label="Result dart counts">
          {view.corrected && <p className="muted small">Original recorded leg results</p>}
          {/* Unfolded, the full list already starts with the last leg. */}
          {!allShown && (
            <p>
              <CutWords text={view.lastLeg} />
            </p>
          )}
          {view.allLegs.length > 1 && (
            <details onToggle={(event) => setAllShown(event.currentTarget.open)}>
              <summary>{`All ${view.allLegs.length} leg results`}</summary>
              <ul className="leg-results">
                {view.allLegs.map((line, i) => (
                  <li key={view.allLegs.length - i}>
                    <CutWords text={line} />
                  </li>
                ))}
              </ul>
            </details>
          )}
        </div>
      )}
      <div className="finish-actions">
        {action.kind === "next_leg" && (
          <button type="button" className="button primary full" disabled={!scoringReady(session)} onClick={onNextLeg}>
            {action.label}
          </button>
        )}
        {action.kind === "fixture_done" && (
          <>
            {onNextGame !== undefined && (
              <button
                type="button"
                className="button primary full"
                disabled={!actionReady(session)}
                onClick={onNextGame}
              >
                Set up next game
              </button>
            )}
            {onHome !== undefined && (
              <>
                <button type="button" className="button secondary full" onClick={onHome}>
                  Back to home
                </button>
                <p className="muted small">Fixture results and upcoming games are below.</p>
              </>
            )}
          </>
        )}
        {action.kind === "single_done_desktop" && (
          <>
            <ResultCorrection game={game} session={session} index={null} />
            {onRematch !== undefined && (
              <button
                type="button"
                className="button primary full"
                disabled={!actionReady(session)}
                onClick={onRematch}
              >
                Rematch
              </button>
            )}
            {onHome !== undefined && (
              <button type="button" className="button secondary full" onClick={onHome}>
                Back to home
              </button>
            )}
          </>
        )}
        {action.kind === "single_done_phone" && (
          <p className="muted">Start a rematch from the desktop when you’re ready.</p>
        )}
      </div>
    </div>
  );
}
