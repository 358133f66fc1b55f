// The records of the desktop's broadcast reads and commands, as their JSON
// forms; keys are snake_case exactly as they travel.

import type { ObsStatus } from "../../records";

export type { ObsStatus };

export interface AudioInputState {
  name: string;
  muted: boolean;
  volume: number;
}

export interface ObsWorkspace {
  status: ObsStatus;
  scenes: string[];
  audio: AudioInputState[];
  /** A JPEG data URL of the program, or null. */
  preview: string | null;
  preview_error: string | null;
  /** Why this OBS shows no scoreboard overlay, or null when it shows it. */
  overlay_error?: string | null;
}

export interface DeviceChoice {
  name: string;
  id: string;
}

export type StreamProvider = "youtube" | "custom";

export interface StreamDestination {
  provider: StreamProvider;
  server: string;
  configured: boolean;
}

export type CameraFraming = "fit" | "fill";

export interface ObsSetup {
  microphones: DeviceChoice[];
  selected_microphone: string;
  microphone_input: string | null;
  recording_directory: string;
  cameras: DeviceChoice[];
  selected_camera: string;
  camera_prepared?: boolean;
  camera_resolutions: string[];
  camera_resolution: string;
  camera_framing: CameraFraming | null;
  destination: StreamDestination;
}

/** One broadcast command of the desktop; `command` carries its kind. */
export type ObsCommand =
  | { command: "status" }
  | { command: "start_stream" }
  | { command: "stop_stream" }
  | { command: "start_record" }
  | { command: "stop_record" }
  | { command: "refresh_devices" }
  | { command: "prepare_camera" }
  | { command: "set_camera"; device: string }
  | { command: "set_camera_resolution"; resolution: string }
  | { command: "set_camera_framing"; framing: CameraFraming }
  | { command: "set_microphone"; device: string }
  | { command: "set_mute"; input: string; muted: boolean }
  | { command: "set_volume"; input: string; volume: number }
  | { command: "set_scene"; scene: string }
  | { command: "set_destination"; provider: StreamProvider; server: string; key: string | null }
  | { command: "set_recording_directory"; directory: string };

/** The commands after which the setup is read again. */
export const SETUP_CHANGING: ReadonlySet<ObsCommand["command"]> = new Set([
  "prepare_camera",
  "set_camera",
  "set_camera_resolution",
  "set_camera_framing",
  "set_scene",
  "set_destination",
  "refresh_devices",
  "set_microphone",
  "set_recording_directory",
]);
