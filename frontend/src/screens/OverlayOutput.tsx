import type { Snapshot } from "../records";

export interface OverlayOutputProps {
  snapshot: Snapshot | null;
  connected: boolean;
}

/**
 * The broadcast overlay's graphics. Until they exist the overlay page stays
 * transparent: an empty browser source is better on air than a wrong score.
 */
export function OverlayOutput(_props: OverlayOutputProps) {
  return null;
}
