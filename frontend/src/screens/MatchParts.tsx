// Slots of the match screen whose contents belong to the scoring screen
// proper. Until it exists they render nothing, rather than a scoreboard or
// score entry that would not work.

import type { Match } from "../records";
import type { PageMode } from "../session/mode";
import type { Session } from "../session/useSession";

export interface ScoreboardProps {
  game: Match;
  focused: boolean;
}

export function Scoreboard(_props: ScoreboardProps) {
  return null;
}

export interface ScoreEntryProps {
  session: Session;
  game: Match;
  view: PageMode;
  focused: boolean;
  onRematch?: () => void;
  onHome?: () => void;
}

export function ScoreEntry(_props: ScoreEntryProps) {
  return null;
}

export function TurnHistoryPanel(_props: { game: Match }) {
  return null;
}

export function EditRulesButton(_props: { session: Session; game: Match }) {
  return null;
}
