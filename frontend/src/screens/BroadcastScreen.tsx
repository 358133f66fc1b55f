import type { Session } from "../session/useSession";
import { UnavailableScreen } from "./UnavailableScreen";

/** Placeholder for the broadcast workspace; it talks to no broadcast endpoint. */
export function BroadcastScreen(_props: { session: Session }) {
  return <UnavailableScreen title="Broadcast" />;
}
