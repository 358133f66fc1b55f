// An obs-websocket 5 server standing in for OBS in the browser tests, where
// Debian's OBS lacks what the broadcast screen drives (the browser source,
// stream services without a network). It speaks the real protocol on
// 127.0.0.1: Hello with the authentication challenge, the Identify check
// (closing with 4009 on a wrong secret, as OBS does), then requests and
// their answers. Behind it sits a small OBS: scenes, outputs, audio inputs,
// the stream service, the recordings folder, inputs and scene items, so a
// command changes what the next read sees. Every request is recorded.

import { createHash, randomBytes } from "node:crypto";
import { WebSocketServer } from "ws";

const SALT = randomBytes(32).toString("base64");

// What GetVersion lists: the requests answered below, as an OBS 32 lists its own.
const AVAILABLE_REQUESTS = [
  "GetVersion", "GetStreamStatus", "GetRecordStatus", "GetVirtualCamStatus", "GetReplayBufferStatus", "StartStream",
  "StopStream", "StartRecord", "StopRecord", "GetCurrentProgramScene", "SetCurrentProgramScene", "GetSceneList",
  "GetSpecialInputs", "GetInputMute", "SetInputMute", "GetInputVolume", "SetInputVolume", "GetSourceScreenshot",
  "GetInputList", "GetInputSettings", "SetInputSettings", "GetInputPropertiesListPropertyItems",
  "PressInputPropertiesButton", "CreateInput", "CreateSceneItem", "GetSceneItemList", "SetSceneItemEnabled",
  "SetSceneItemTransform", "SetSceneItemIndex", "GetVideoSettings", "GetStreamServiceSettings",
  "SetStreamServiceSettings", "GetRecordDirectory", "SetRecordDirectory", "StopVirtualCam", "StopReplayBuffer",
];

function sha256Base64(text) {
  return createHash("sha256").update(text).digest("base64");
}

/** The state of the OBS the double plays; tests read and change it directly. */
export function defaultObsState() {
  return {
    scenes: ["Main", "Interval"],
    program: "Main",
    streaming: false,
    recording: false,
    // false: a stream start fails to connect (OBS reports it starting, then stopped).
    streamConnects: true,
    // How long OBS takes to finish a recording after StopRecord.
    recordStopMs: 0,
    recordDirectory: "/tmp",
    streamService: { streamServiceType: "rtmp_custom", streamServiceSettings: { server: "", key: "" } },
    special: { desktop1: "Desktop Audio", mic1: "Mic/Aux" },
    audio: {
      "Desktop Audio": { muted: false, volume: 1 },
      "Mic/Aux": { muted: true, volume: 0.5 },
    },
    inputs: {
      "Desktop Audio": { kind: "pulse_output_capture", settings: {} },
      "Mic/Aux": { kind: "pulse_input_capture", settings: { device_id: "default" } },
    },
    // Scene items per scene: {sourceName, sceneItemId, sceneItemEnabled, sceneItemTransform}.
    items: { Main: [], Interval: [] },
    nextItemId: 10,
    // OBS's video4linux input: devices by path, resolutions packed as
    // width << 16 | height after "Leave Unchanged".
    cameras: [
      { itemName: "Desk camera (usb-0000:00:14.0-1)", itemValue: "/dev/video0", itemEnabled: true },
      { itemName: "Board camera with a very long device name from its driver (usb-0000:00:14.0-2)", itemValue: "/dev/video2", itemEnabled: true },
    ],
    resolutions: [
      [1920, 1080],
      [1280, 720],
    ],
    microphones: [
      { itemName: "Default", itemValue: "default", itemEnabled: true },
      { itemName: "USB microphone", itemValue: "usb-mic", itemEnabled: true },
    ],
    // A JPEG data URL for GetSourceScreenshot; null makes OBS refuse it.
    screenshot: null,
  };
}

export class ObsDouble {
  constructor({ password }) {
    this.password = password;
    this.state = defaultObsState();
    this.requests = [];
    this.identifies = 0;
    this.authFailures = 0;
    this.server = null;
    this.port = 0;
  }

  async start() {
    this.server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
    await new Promise((done, fail) => {
      this.server.once("listening", done);
      this.server.once("error", fail);
    });
    this.port = this.server.address().port;
    this.server.on("connection", (socket) => this.serve(socket));
    return this.port;
  }

  async stop() {
    if (this.server === null) return;
    for (const client of this.server.clients) client.terminate();
    await new Promise((done) => this.server.close(() => done()));
    this.server = null;
  }

  /** The request types received, in order. */
  types() {
    return this.requests.map((request) => request.type);
  }

  serve(socket) {
    const challenge = randomBytes(32).toString("base64");
    socket.send(
      JSON.stringify({
        op: 0,
        d: { obsWebSocketVersion: "5.1.0", rpcVersion: 1, authentication: { challenge, salt: SALT } },
      }),
    );
    let identified = false;
    let outputEvents = false;
    const emit = (eventType, state, active) => {
      if (!outputEvents || socket.readyState !== socket.OPEN) return;
      const eventData = { outputActive: active, outputState: `OBS_WEBSOCKET_OUTPUT_${state}` };
      socket.send(JSON.stringify({ op: 5, d: { eventType, eventIntent: 64, eventData } }));
    };
    socket.on("message", (data, binary) => {
      if (binary) return;
      let message;
      try {
        message = JSON.parse(String(data));
      } catch {
        socket.close(4002, "Unable to decode message.");
        return;
      }
      if (!identified) {
        if (message.op !== 1) {
          socket.close(4007, "Not identified.");
          return;
        }
        this.identifies += 1;
        const secret = sha256Base64(this.password + SALT);
        if (message.d?.authentication !== sha256Base64(secret + challenge)) {
          this.authFailures += 1;
          socket.close(4009, "Authentication failed.");
          return;
        }
        identified = true;
        // obs-websocket's Outputs category: the stream's and recording's state events.
        outputEvents = ((message.d?.eventSubscriptions ?? 0) & (1 << 6)) !== 0;
        socket.send(JSON.stringify({ op: 2, d: { negotiatedRpcVersion: 1 } }));
        return;
      }
      if (message.op !== 6) return;
      const { requestType, requestId, requestData } = message.d ?? {};
      this.requests.push({ type: requestType, data: requestData ?? {} });
      const [ok, code, payload, events] = this.answer(requestType, requestData ?? {});
      const d = { requestType, requestId, requestStatus: ok ? { result: true, code } : { result: false, code, comment: payload } };
      if (ok && payload !== undefined) d.responseData = payload;
      socket.send(JSON.stringify({ op: 7, d }));
      if (events !== undefined) events(emit);
    });
  }

  /** [ok, code, data or refusal comment] for one request. */
  answer(type, data) {
    const s = this.state;
    const ok = (payload) => [true, 100, payload];
    const refuse = (code, comment) => [false, code, comment];
    const input = (name) => s.inputs[name];
    const output = (active) => ({
      outputActive: active,
      outputReconnecting: false,
      outputTimecode: "00:00:00.000",
      outputDuration: 0,
      outputCongestion: 0,
      outputBytes: 0,
      outputSkippedFrames: 0,
      outputTotalFrames: 0,
      outputPaused: false,
    });
    switch (type) {
      case "GetVersion":
        return ok({
          obsVersion: "32.0.2",
          obsWebSocketVersion: "5.6.3",
          rpcVersion: 1,
          availableRequests: AVAILABLE_REQUESTS,
          supportedImageFormats: ["png", "jpg", "jpeg", "bmp"],
          platform: "linux",
          platformDescription: "Debian GNU/Linux 12 (bookworm)",
        });
      case "GetStreamStatus":
        return ok(output(s.streaming));
      case "GetRecordStatus":
        return ok(output(s.recording));
      case "GetVirtualCamStatus":
      case "GetReplayBufferStatus":
        return ok({ outputActive: false });
      case "StartStream":
        if (s.streaming) return refuse(500, "The stream output is already active.");
        if (!s.streamConnects) {
          // Accepted, then the connection to the destination fails.
          return [
            true,
            100,
            undefined,
            (emit) => {
              emit("StreamStateChanged", "STARTING", false);
              setTimeout(() => emit("StreamStateChanged", "STOPPED", false), 100);
            },
          ];
        }
        s.streaming = true;
        return [true, 100, undefined, (emit) => (emit("StreamStateChanged", "STARTING", false), emit("StreamStateChanged", "STARTED", true))];
      case "StopStream":
        if (!s.streaming) return refuse(501, "The stream output is not active.");
        s.streaming = false;
        return [true, 100, undefined, (emit) => (emit("StreamStateChanged", "STOPPING", true), emit("StreamStateChanged", "STOPPED", false))];
      case "StartRecord":
        if (s.recording) return refuse(500, "The record output is already active.");
        s.recording = true;
        return [true, 100, undefined, (emit) => (emit("RecordStateChanged", "STARTING", false), emit("RecordStateChanged", "STARTED", true))];
      case "StopRecord":
        if (!s.recording || s.recordStopping) return refuse(501, "The record output is not active.");
        // OBS finishes the file first: the output stays active meanwhile.
        s.recordStopping = true;
        return [
          true,
          100,
          { outputPath: `${s.recordDirectory}/match.mkv` },
          (emit) => {
            emit("RecordStateChanged", "STOPPING", true);
            setTimeout(() => {
              s.recording = false;
              s.recordStopping = false;
              emit("RecordStateChanged", "STOPPED", false);
            }, s.recordStopMs);
          },
        ];
      case "GetCurrentProgramScene":
        return ok({ sceneName: s.program, sceneUuid: `uuid-${s.program}`, currentProgramSceneName: s.program });
      case "SetCurrentProgramScene":
        if (!s.scenes.includes(data.sceneName)) return refuse(600, `No source was found by the name of \`${data.sceneName}\`.`);
        s.program = data.sceneName;
        return ok();
      case "GetSceneList":
        return ok({
          currentProgramSceneName: s.program,
          scenes: s.scenes.map((sceneName, index) => ({ sceneName, sceneIndex: s.scenes.length - 1 - index })),
        });
      case "GetSpecialInputs":
        return ok({ desktop1: null, desktop2: null, mic1: null, mic2: null, mic3: null, mic4: null, ...s.special });
      case "GetInputMute":
        return s.audio[data.inputName] ? ok({ inputMuted: s.audio[data.inputName].muted }) : refuse(600, "No input found.");
      case "SetInputMute":
        if (!s.audio[data.inputName]) return refuse(600, "No input found.");
        s.audio[data.inputName].muted = Boolean(data.inputMuted);
        return ok();
      case "GetInputVolume": {
        const audio = s.audio[data.inputName];
        if (!audio) return refuse(600, "No input found.");
        return ok({ inputVolumeMul: audio.volume, inputVolumeDb: audio.volume > 0 ? 20 * Math.log10(audio.volume) : -100 });
      }
      case "SetInputVolume":
        if (!s.audio[data.inputName]) return refuse(600, "No input found.");
        s.audio[data.inputName].volume = Number(data.inputVolumeMul);
        return ok();
      case "GetSourceScreenshot":
        return s.screenshot === null ? refuse(702, "Failed to render screenshot.") : ok({ imageData: s.screenshot });
      case "GetInputList":
        return ok({
          inputs: Object.entries(s.inputs).map(([inputName, value]) => ({ inputName, inputKind: value.kind, unversionedInputKind: value.kind })),
        });
      case "GetInputSettings": {
        const found = input(data.inputName);
        return found ? ok({ inputKind: found.kind, inputSettings: found.settings }) : refuse(600, "No input found.");
      }
      case "SetInputSettings": {
        const found = input(data.inputName);
        if (!found) return refuse(600, "No input found.");
        found.settings = data.overlay === false ? { ...data.inputSettings } : { ...found.settings, ...data.inputSettings };
        return ok();
      }
      case "GetInputPropertiesListPropertyItems": {
        const found = input(data.inputName);
        if (!found) return refuse(600, "No input found.");
        const camera = found.kind === "v4l2_input";
        if (data.propertyName === "device_id") return ok({ propertyItems: camera ? s.cameras : s.microphones });
        if (camera && data.propertyName === "resolution") {
          const sizes = s.resolutions.map(([w, h]) => ({ itemName: `${w}x${h}`, itemValue: w * 65536 + h, itemEnabled: true }));
          return ok({ propertyItems: [{ itemName: "Leave Unchanged", itemValue: -1, itemEnabled: true }, ...sizes] });
        }
        return ok({ propertyItems: [] });
      }
      case "PressInputPropertiesButton": {
        const found = input(data.inputName);
        if (!found) return refuse(600, "No input found.");
        return ok();
      }
      case "CreateInput": {
        if (s.inputs[data.inputName]) return refuse(601, "A source already exists by that input name.");
        s.inputs[data.inputName] = { kind: data.inputKind, settings: { ...(data.inputSettings ?? {}) } };
        return ok({ inputUuid: `uuid-${data.inputName}`, sceneItemId: this.addItem(data.sceneName, data.inputName, data.sceneItemEnabled) });
      }
      case "CreateSceneItem":
        return ok({ sceneItemId: this.addItem(data.sceneName, data.sourceName, data.sceneItemEnabled) });
      case "GetSceneItemList":
        return s.items[data.sceneName] ? ok({ sceneItems: s.items[data.sceneName] }) : refuse(600, "No scene found.");
      case "SetSceneItemEnabled":
      case "SetSceneItemTransform":
      case "SetSceneItemIndex": {
        const item = (s.items[data.sceneName] ?? []).find((entry) => entry.sceneItemId === data.sceneItemId);
        if (!item) return refuse(600, "No scene item found.");
        if (type === "SetSceneItemEnabled") item.sceneItemEnabled = data.sceneItemEnabled;
        if (type === "SetSceneItemTransform") item.sceneItemTransform = { ...item.sceneItemTransform, ...data.sceneItemTransform };
        return ok();
      }
      case "GetVideoSettings":
        return ok({ baseWidth: 1920, baseHeight: 1080, outputWidth: 1280, outputHeight: 720, fpsNumerator: 30, fpsDenominator: 1 });
      case "GetStreamServiceSettings":
        return ok(s.streamService);
      case "SetStreamServiceSettings":
        s.streamService = { streamServiceType: data.streamServiceType, streamServiceSettings: { ...data.streamServiceSettings } };
        return ok();
      case "GetRecordDirectory":
        return ok({ recordDirectory: s.recordDirectory });
      case "SetRecordDirectory":
        s.recordDirectory = data.recordDirectory;
        return ok();
      case "StopVirtualCam":
      case "StopReplayBuffer":
        return ok();
      default:
        return refuse(204, `Your request type is not valid.`);
    }
  }

  addItem(scene, sourceName, enabled = true) {
    const items = this.state.items[scene];
    if (items === undefined) return null;
    const sceneItemId = this.state.nextItemId++;
    items.push({ sourceName, sceneItemId, sceneItemIndex: items.length, sceneItemEnabled: enabled !== false, sceneItemTransform: {} });
    return sceneItemId;
  }
}
