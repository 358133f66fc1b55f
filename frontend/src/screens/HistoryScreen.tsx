import type { Session } from "../session/useSession";
import { UnavailableScreen } from "./UnavailableScreen";

export interface HistoryScreenProps {
  session: Session;
  /** Called after a record was opened, to show it on the Match tab. */
  onOpened(): void;
}

/** Placeholder for the history browser; it reads nothing. */
export function HistoryScreen(_props: HistoryScreenProps) {
  return <UnavailableScreen title="History" />;
}
