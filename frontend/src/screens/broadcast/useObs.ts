import { useEffect, useState, useSyncExternalStore } from "react";
import type { Connection } from "../../session/connection";
import { ObsController, outputsChanging, type ObsData } from "./obsController";
import type { ObsCommand } from "./obsRecords";

/** How often the OBS status is read while OBS is connected. */
export const STATUS_POLL_MS = 5_000;
/** How often while a start or stop of the stream or the recording is on its way. */
export const CHANGING_POLL_MS = 1_000;

/** The page's OBS state with its operations. */
export interface ObsState extends ObsData {
  connectManaged(): Promise<boolean>;
  reconnect(): Promise<boolean>;
  reconnectAfter(work: () => Promise<unknown>): Promise<boolean>;
  refreshWorkspace(): Promise<boolean>;
  command(command: ObsCommand): Promise<boolean>;
}

/**
 * The page's one OBS state, created once at the top of the desktop page so
 * that it and its status poll outlive tab switches. Without a connection
 * every operation answers false at once.
 */
export function useObs(connection: Connection | null): ObsState {
  const [controller] = useState(() => new ObsController());
  controller.connection = connection;
  return useObsController(controller);
}

/** The state of a given controller, with the status poll while OBS is connected. */
export function useObsController(controller: ObsController): ObsState {
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const connected = state.status?.connected === true;
  // A start still connecting, or a stop still finishing, is followed closely
  // until OBS reports where it ended.
  const changing = outputsChanging(state.status);
  useEffect(() => {
    if (!connected) return;
    const timer = setInterval(() => void controller.pollStatus(), changing ? CHANGING_POLL_MS : STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [controller, connected, changing]);
  return {
    ...state,
    connectManaged: controller.connectManaged,
    reconnect: controller.connectManaged,
    reconnectAfter: controller.reconnectAfter,
    refreshWorkspace: controller.refreshWorkspace,
    command: controller.command,
  };
}
