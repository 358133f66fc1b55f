import type { MatchConfig } from "../records";
import type { Session } from "../session/useSession";
import { UnavailableScreen } from "./UnavailableScreen";

export interface MatchSetupProps {
  session: Session;
  /** The config a rematch starts from, or null for a fresh setup. */
  rematchConfig: MatchConfig | null;
  onBack(): void;
  onStarted(): void;
}

/** Placeholder for the match setup form; it sends nothing. */
export function MatchSetup({ onBack }: MatchSetupProps) {
  return <UnavailableScreen title="New match" onBack={onBack} />;
}
