import type { Session } from "../session/useSession";
import { UnavailableScreen } from "./UnavailableScreen";

export interface FixtureSetupProps {
  session: Session;
  onBack(): void;
  onStarted(): void;
}

/** Placeholder for the fixture setup wizard; it sends nothing. */
export function FixtureSetup({ onBack }: FixtureSetupProps) {
  return <UnavailableScreen title="New fixture" onBack={onBack} />;
}
