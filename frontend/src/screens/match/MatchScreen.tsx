import type { Match } from "../../records";
import { configSummary, effectiveGame, positionLabel } from "../../display/match";
import type { PageMode } from "../../session/mode";
import type { Session } from "../../session/useSession";
import { EditRulesButton } from "../shared/scoring/EditRulesButton";
import { Scoreboard } from "../shared/scoring/Scoreboard";
import { ScoreEntry } from "../shared/scoring/ScoreEntry";
import { TurnHistoryPanel } from "../shared/scoring/TurnHistoryPanel";
import { ControlNoticesInEntry, ControlPanel } from "../shared/ControlPanel";

interface MatchScreenProps {
  session: Session;
  game: Match;
  view: PageMode;
  /** The phone's focused scoring layout. */
  focused: boolean;
  onRematch?: () => void;
  onHome?: () => void;
}

/** A single match: its position and rules, the overview, score entry and turn history. */
export function MatchScreen({ session, game, view, focused, onRematch, onHome }: MatchScreenProps) {
  const shown = effectiveGame(game);
  const desktop = view === "desktop";
  // A phone keeps its control box below the entry whoever scores: a box
  // that moved as control changed hands would move the keys with it.
  const controlBelow = !desktop;
  const controlPanel = <ControlPanel session={session} view={view} />;
  return (
    <ControlNoticesInEntry.Provider value={!desktop}>
      <section className="match-screen">
        <header className="screen-heading">
          <h1 className="page-title">{shown.winner !== null ? "Match complete" : positionLabel(shown)}</h1>
          <p className="muted">{configSummary(shown.config)}</p>
        </header>
        <div className="match-workspace">
          <div className="match-overview">
            <Scoreboard game={game} focused={focused} />
            {!controlBelow && controlPanel}
            {desktop && <EditRulesButton session={session} game={game} />}
          </div>
          <ScoreEntry
            session={session}
            game={game}
            view={view}
            focused={focused}
            onRematch={desktop ? onRematch : undefined}
            onHome={desktop ? onHome : undefined}
          />
          {controlBelow && controlPanel}
          {!focused && <TurnHistoryPanel game={game} />}
        </div>
      </section>
    </ControlNoticesInEntry.Provider>
  );
}
