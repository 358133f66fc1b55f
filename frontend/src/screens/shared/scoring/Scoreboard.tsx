import { Check } from "lucide-react";
import type { Match, Pair } from "../../../records";
import { sideCards, type SideCard } from "./sideCards";

export interface ScoreboardProps {
  game: Match;
  /** A fixture game's lineups; a doubles side shows its pair. */
  lineups?: Pair<string[]> | null;
  focused?: boolean;
}

/** The two side cards: sets and legs won, the score left, zivar and average this leg. */
export function Scoreboard({ game, lineups = null }: ScoreboardProps) {
  const cards = sideCards(game, lineups);
  return (
    <section className="scoreboard" aria-label="Match scoreboard">
      {cards.map((card) => (
        <SideCardView key={card.side} card={card} />
      ))}
    </section>
  );
}

function SideCardView({ card }: { card: SideCard }) {
  return (
    <article className={`panel side-card${card.active ? " active" : ""}`} aria-label={`${card.name} scoreboard`}>
      <header className="side-head">
        <h2 className="side-name" title={card.name}>
          {card.name}
        </h2>
        <p className="side-counts">
          {card.sets !== null && <span>{card.sets}</span>}
          <span>{card.legs}</span>
        </p>
      </header>
      {card.lineup !== null && <p className="muted small side-lineup">{card.lineup}</p>}
      <p className="remaining">{card.remaining}</p>
      <p className="side-stats muted small">
        <span aria-label="Zivar thrown this leg">{card.zivar}</span>
        <span aria-label="Three-dart average">{card.average}</span>
      </p>
      <p className="side-status small">
        {card.status.kind === "winner" && (
          <>
            <Check size={14} aria-hidden />
            <span>{card.status.text}</span>
          </>
        )}
        {card.status.kind === "throwing" && (
          <>
            <span className="throwing-dot" aria-hidden />
            <span>Throwing</span>
          </>
        )}
        {card.status.kind === "none" && <span className="visually-hidden">Remaining</span>}
      </p>
    </article>
  );
}
