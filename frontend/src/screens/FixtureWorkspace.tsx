import type { ReactNode } from "react";
import type { Session } from "../session/useSession";
import { UnavailableScreen } from "./UnavailableScreen";

export interface FixtureWorkspaceProps {
  session: Session;
  /** The scoring-control box, placed by the workspace. */
  controlPanel: ReactNode;
  /** On the desktop, the way back to Home. */
  onHome?: () => void;
}

/** Placeholder for the fixture workspace; the control box stays usable. */
export function FixtureWorkspace({ controlPanel, onHome }: FixtureWorkspaceProps) {
  return (
    <div className="placeholder-stack">
      <UnavailableScreen title="Fixture" onBack={onHome} backLabel="Back to home" />
      {controlPanel}
    </div>
  );
}
