// The entries of the camera, resolution and microphone lists: what the
// operator can choose, with a missing selection named rather than blank.

import type { DeviceChoice, ObsSetup } from "./obsRecords";

export interface ListEntry {
  value: string;
  label: string;
  disabled?: boolean;
}

export function cameraEntries(setup: ObsSetup | null): ListEntry[] {
  const cameras = setup?.cameras ?? [];
  const selected = setup?.selected_camera ?? "";
  const entries: ListEntry[] = [{ value: "", label: "Camera off" }];
  if (selected !== "" && !cameras.some((camera) => camera.id === selected)) {
    entries.push({ value: selected, label: "Selected camera unavailable" });
  }
  return entries.concat(cameras.map(deviceEntry));
}

/** "1920x1080" reads "1920 × 1080". */
export function resolutionLabel(resolution: string): string {
  return resolution.replace("x", " × ");
}

export function resolutionEntries(setup: ObsSetup | null): ListEntry[] {
  const resolutions = setup?.camera_resolutions ?? [];
  const current = setup?.camera_resolution ?? "";
  const entries: ListEntry[] = [{ value: "", label: "Camera default" }];
  if (current !== "" && !resolutions.includes(current)) {
    entries.push({ value: current, label: `${resolutionLabel(current)} (unavailable)`, disabled: true });
  }
  return entries.concat(resolutions.map((value) => ({ value, label: resolutionLabel(value) })));
}

export function microphoneEntries(setup: ObsSetup): ListEntry[] {
  if (setup.microphone_input === null)
    return [{ value: setup.selected_microphone, label: "No microphone input available" }];
  const entries: ListEntry[] = [];
  if (!setup.microphones.some((microphone) => microphone.id === setup.selected_microphone)) {
    entries.push({ value: setup.selected_microphone, label: "Selected microphone unavailable" });
  }
  return entries.concat(setup.microphones.map(deviceEntry));
}

function deviceEntry(device: DeviceChoice): ListEntry {
  return { value: device.id, label: device.name };
}
