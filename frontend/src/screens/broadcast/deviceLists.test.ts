// @vitest-environment node
import { describe, expect, it } from "vitest";
import { cameraEntries, microphoneEntries, resolutionEntries, type ListEntry } from "./deviceLists";
import type { ObsSetup } from "./obsRecords";

function setup(over: Partial<ObsSetup> = {}): ObsSetup {
  return {
    microphones: [{ name: "USB mic", id: "usb" }],
    selected_microphone: "usb",
    microphone_input: "Mic/Aux",
    recording_directory: "/rec",
    cameras: [{ name: "Desk", id: "desk" }],
    selected_camera: "desk",
    camera_resolutions: ["1920x1080", "1280x720"],
    camera_resolution: "",
    camera_framing: "fit",
    destination: { provider: "youtube", server: "", configured: false },
    ...over,
  };
}

const labels = (entries: ListEntry[]) => entries.map((e) => `${e.value}=${e.label}${e.disabled ? " [x]" : ""}`);

describe("device lists", () => {
  // prettier-ignore
  it.each([
    ["no setup yet", null, ["=Camera off"]],
    ["a listed camera", setup(), ["=Camera off", "desk=Desk"]],
    ["a camera gone from the list", setup({ selected_camera: "gone" }), ["=Camera off", "gone=Selected camera unavailable", "desk=Desk"]],
  ] as const)("cameras: %s", (_name, s, expected) => {
    expect(labels(cameraEntries(s))).toEqual(expected);
  });

  // prettier-ignore
  it.each([
    ["the device default", setup(), ["=Camera default", "1920x1080=1920 × 1080", "1280x720=1280 × 720"]],
    ["a resolution the device lost", setup({ camera_resolution: "640x480" }), ["=Camera default", "640x480=640 × 480 (unavailable) [x]", "1920x1080=1920 × 1080", "1280x720=1280 × 720"]],
  ] as const)("resolutions: %s", (_name, s, expected) => {
    expect(labels(resolutionEntries(s))).toEqual(expected);
  });

  // prettier-ignore
  it.each([
    ["a listed microphone", setup(), ["usb=USB mic"]],
    ["a microphone gone from the list", setup({ selected_microphone: "old" }), ["old=Selected microphone unavailable", "usb=USB mic"]],
    ["no microphone input", setup({ microphone_input: null, selected_microphone: "default" }), ["default=No microphone input available"]],
  ] as const)("microphones: %s", (_name, s, expected) => {
    expect(labels(microphoneEntries(s))).toEqual(expected);
  });
});
