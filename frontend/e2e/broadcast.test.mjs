// The Broadcast tab in Chromium against the real scoring server, whose OBS
// session is connected to the obs-websocket double. The desktop window's
// native commands are answered by a stand-in bridge: it connects through the
// server's own status read, serves live preview frames and a folder picker.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { ObsDouble } from "./obs-double.mjs";
import { DESKTOP_VIEWPORT, PHONE_VIEWPORT, SHOTS, screenshot, World } from "./harness.mjs";

const PASSWORD = "double-password-7f3a";

let obs;
let world;
let page;
const folder = mkdtempSync(join(tmpdir(), "veltrano-recordings-"));

/** The desktop window's further commands, recorded in `window.__nativeCalls`. */
function installBridge({ origin, token, folder: chosen }) {
  window.__nativeCalls = [];
  window.__frameWidth = 64;
  let sessions = 0;
  let sequence = 0;
  const frame = () => {
    const width = window.__frameWidth;
    const height = 36;
    const bytes = new Uint8Array(12 + width * height * 4);
    const view = new DataView(bytes.buffer);
    sequence += 1;
    view.setUint32(0, width, true);
    view.setUint32(4, height, true);
    view.setUint32(8, sequence, true);
    for (let i = 12; i < bytes.length; i += 4) {
      bytes[i] = 37;
      bytes[i + 1] = 99;
      bytes[i + 2] = 235;
      bytes[i + 3] = 255;
    }
    return bytes.buffer;
  };
  window.__testNative = async (command, args) => {
    window.__nativeCalls.push(args.id === undefined ? command : `${command} ${args.id}`);
    switch (command) {
      case "connect_managed_obs": {
        const response = await fetch(`${origin}/api/obs/command`, {
          method: "POST",
          headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
          body: JSON.stringify({ command: "status" }),
        });
        const answer = await response.json();
        if (!response.ok) throw answer.error;
        return answer;
      }
      case "choose_recording_directory":
        return chosen;
      case "open_recording_directory":
        return null;
      case "start_live_preview":
        sessions += 1;
        return `preview-${sessions}`;
      case "live_preview_frame":
        return frame();
      case "stop_live_preview":
        return null;
      default:
        throw `${command} is not available in this test.`;
    }
  };
}

before(async () => {
  obs = new ObsDouble({ password: PASSWORD });
  await obs.start();
  world = await World.open({ obs: { port: obs.port, password: PASSWORD } });
  // A real JPEG of the program for the still preview, made by the browser itself.
  const painter = await world.page();
  obs.state.screenshot = await painter.evaluate(() => {
    const canvas = document.createElement("canvas");
    canvas.width = 640;
    canvas.height = 360;
    const context = canvas.getContext("2d");
    context.fillStyle = "#1d3557";
    context.fillRect(0, 0, 640, 360);
    context.fillStyle = "#f3f4f6";
    context.font = "48px sans-serif";
    context.fillText("Program", 220, 190);
    return canvas.toDataURL("image/jpeg", 0.65);
  });
  await painter.close();

  const context = await world.context({ native: true });
  await context.addInitScript(installBridge, {
    origin: world.origin,
    token: world.server.info.admin_token,
    folder,
  });
  page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (error) => page.errors.push(String(error)));
  await page.goto(`${world.origin}/`);
  await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
});
after(async () => {
  try {
    await world?.close();
    await obs?.stop();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

const controls = () => page.getByRole("region", { name: "Broadcast controls" });
const nativeCalls = () => page.evaluate(() => window.__nativeCalls.slice());

async function until(check, what) {
  const deadline = Date.now() + 10_000;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`${what}: not reached`);
    await new Promise((done) => setTimeout(done, 50));
  }
}

test("before connecting, the tab previews the overlay and offers the broadcast controls", async () => {
  await page.getByRole("button", { name: "Broadcast", exact: true }).click();
  await page.getByRole("heading", { name: "Overlay preview" }).waitFor();
  await page
    .locator(".overlay-preview-box .overlay-output[data-graphic='starting_soon']")
    .getByText("Waiting for a match")
    .waitFor();
  await controls().getByText("Disconnected").waitFor();
  await page
    .getByRole("region", { name: "Graphics" })
    .locator(".graphics-state")
    .getByText("Starting soon", { exact: true })
    .waitFor();
  await screenshot(page, "broadcast-disconnected");
});

test("the graphic chosen with the arrow keys keeps the keyboard on its list while it is sent", async () => {
  const graphics = page.getByRole("region", { name: "Graphics" });
  const list = graphics.getByRole("combobox", { name: "Show graphic" });
  await list.focus();
  await page.keyboard.press("ArrowDown");
  await until(async () => (await world.server.api("/api/state")).overlay_settings.mode !== "auto", "a new mode");
  await list.and(page.locator(":focus:enabled")).waitFor();
  await page.keyboard.press("ArrowUp");
  await until(async () => (await world.server.api("/api/state")).overlay_settings.mode === "auto", "auto again");
  await list.and(page.locator(":focus:enabled")).waitFor();
});

test("connects through the desktop and shows the live program preview", async () => {
  await controls().getByRole("button", { name: "Open broadcast controls" }).click();
  await controls().getByText("Connected", { exact: true }).waitFor();
  await page.getByRole("heading", { name: "Program preview" }).waitFor();
  await page.getByText("Live preview · up to 15 fps").waitFor();
  await page.getByRole("img", { name: "Live program preview" }).waitFor();
  const calls = await nativeCalls();
  assert.equal(calls[0], "connect_managed_obs");
  assert.ok(calls.includes("start_live_preview"));
  assert.ok(calls.includes("live_preview_frame preview-1"));
  // The canvas holds the served frame, at the frame's own size.
  const pixel = await page.evaluate(() => {
    const canvas = document.querySelector(".preview-box canvas");
    return [canvas.width, canvas.height, ...canvas.getContext("2d").getImageData(5, 5, 1, 1).data];
  });
  assert.deepEqual(pixel, [64, 36, 37, 99, 235, 255]);

  await controls()
    .getByRole("combobox", { name: "Program scene" })
    .locator("option", { hasText: "Interval" })
    .waitFor({ state: "attached" });
  await page
    .getByRole("region", { name: "Microphones & desktop audio" })
    .getByText("Desktop Audio", { exact: true })
    .waitFor();
  await page.getByRole("region", { name: "Camera" }).getByRole("combobox", { name: "Camera device" }).waitFor();
  await screenshot(page, "broadcast-connected");
});

test("a frame of the wrong size falls back to the still picture and stops the session", async () => {
  await page.evaluate(() => {
    window.__frameWidth = 641;
  });
  await page
    .getByText("Live preview is unavailable. The still preview and broadcast controls remain available.")
    .waitFor();
  await page.getByRole("img", { name: "Program: Main" }).waitFor();
  await until(async () => (await nativeCalls()).includes("stop_live_preview preview-1"), "the session is stopped");
  await page.evaluate(() => {
    window.__frameWidth = 64;
  });
  await page.getByRole("button", { name: "Retry live preview" }).click();
  await page.getByText("Live preview · up to 15 fps").waitFor();
  const calls = await nativeCalls();
  assert.ok(
    calls.indexOf("start_live_preview", calls.indexOf("stop_live_preview preview-1")) > 0,
    "a new start follows the stop",
  );
});

test("a hidden page stops the live preview and shows it paused", async () => {
  const setHidden = (hidden) =>
    page.evaluate((value) => {
      Object.defineProperty(document, "hidden", { configurable: true, get: () => value });
      document.dispatchEvent(new Event("visibilitychange"));
    }, hidden);
  await setHidden(true);
  await page.getByText("Preview paused").waitFor();
  await until(async () => (await nativeCalls()).includes("stop_live_preview preview-2"), "the session is stopped");
  const before = (await nativeCalls()).length;
  await new Promise((done) => setTimeout(done, 300));
  assert.equal((await nativeCalls()).length, before, "nothing is read while hidden");
  await setHidden(false);
  await page.getByText("Live preview · up to 15 fps").waitFor();
  assert.ok((await nativeCalls()).includes("live_preview_frame preview-3"));

  await page.getByRole("group", { name: "Preview mode" }).getByRole("button", { name: "Still · low power" }).click();
  await page.getByText("Still preview · refreshes every 3 seconds").waitFor();
  await page.getByRole("img", { name: "Program: Main" }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("veltrano-preview-mode")), "still");
});

test("records, switches scene, mutes and sets a volume", async () => {
  await controls().getByRole("button", { name: "Start recording" }).click();
  await controls().getByText("Recording locally").waitFor();
  assert.equal(obs.state.recording, true);
  await controls().getByText("Stop recording before changing the folder.").waitFor();
  await controls().getByRole("button", { name: "Stop recording" }).click();
  await controls().getByText("Local recording", { exact: true }).waitFor();
  assert.equal(obs.state.recording, false);

  await controls().getByRole("combobox", { name: "Program scene" }).selectOption("Interval");
  await until(() => obs.state.program === "Interval", "the scene switch");
  await page.getByRole("img", { name: "Program: Interval" }).waitFor();

  const audio = page.getByRole("region", { name: "Microphones & desktop audio" });
  await audio.getByRole("button", { name: "Unmute Mic/Aux" }).click();
  // Exact: a name is otherwise matched as a substring, and "Unmute Mic/Aux" holds "mute Mic/Aux".
  await audio.getByRole("button", { name: "Mute Mic/Aux", exact: true }).waitFor();
  assert.equal(obs.state.audio["Mic/Aux"].muted, false);
  const volume = audio.getByRole("spinbutton", { name: "Mic/Aux volume percent" });
  assert.equal(await volume.inputValue(), "50");
  await volume.fill("35");
  await audio.getByRole("button", { name: "Set Mic/Aux volume" }).click();
  await until(() => obs.state.audio["Mic/Aux"].volume === 0.35, "the volume");
  await until(async () => (await volume.inputValue()) === "35", "the field follows OBS again");
  await audio.scrollIntoViewIfNeeded();
  await screenshot(page, "broadcast-devices");
});

/**
 * Runs `work` while the page notes, every frame, where the first element
 * matching `selector` whose text matches `text` is on screen; the distinct
 * positions seen ("gone" when it was not there).
 */
async function positionsDuring(selector, text, work) {
  await page.evaluate(
    ([target, pattern]) => {
      window.__positions = new Set();
      window.__sampling = true;
      const sample = () => {
        const element = [...document.querySelectorAll(target)].find((e) => new RegExp(pattern).test(e.textContent));
        window.__positions.add(
          element === undefined ? "gone" : String(Math.round(element.getBoundingClientRect().top)),
        );
        if (window.__sampling) requestAnimationFrame(sample);
      };
      sample();
    },
    [selector, text],
  );
  await work();
  return page.evaluate(() => {
    window.__sampling = false;
    return [...window.__positions];
  });
}

test("mute, unmute and a volume Set move nothing under the pointer", async () => {
  const audio = page.getByRole("region", { name: "Microphones & desktop audio" });
  // Scrolled to the bottom, where content that shrinks for a moment pulls the page down.
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  const refreshes = () => obs.requests.filter((request) => request.type === "GetSceneList").length;
  const seen = await positionsDuring(".audio-list button", "^(Un)?[Mm]ute$", async () => {
    await audio.getByRole("button", { name: "Mute Mic/Aux", exact: true }).click();
    await audio.getByRole("button", { name: "Unmute Mic/Aux" }).waitFor();
    await audio.getByRole("button", { name: "Unmute Mic/Aux" }).click();
    await audio.getByRole("button", { name: "Mute Mic/Aux", exact: true }).waitFor();
    await audio.getByRole("button", { name: "Set Mic/Aux volume" }).click();
    const before = refreshes();
    await until(() => refreshes() > before, "the workspace read after Set");
  });
  assert.equal(seen.length, 1, `the Mute button was at ${seen.join(", ")}`);
});

test("Set sends the volume on screen: untouched, and typed before a mute toggle", async () => {
  const audio = page.getByRole("region", { name: "Microphones & desktop audio" });
  const volume = audio.getByRole("spinbutton", { name: "Mic/Aux volume percent" });
  const set = audio.getByRole("button", { name: "Set Mic/Aux volume" });
  const sent = () =>
    obs.requests.filter((request) => request.type === "SetInputVolume" && request.data.inputName === "Mic/Aux");

  // Set without clicking into the field first.
  const before = sent().length;
  assert.equal(await volume.inputValue(), "35");
  await set.click();
  await until(() => sent().length === before + 1, "the volume is sent");
  assert.equal(sent().at(-1).data.inputVolumeMul, 0.35);

  // Typed, then a mute toggle: its workspace read rebuilds the audio lines.
  await audio.getByRole("button", { name: "Mute Mic/Aux", exact: true }).click();
  await audio.getByRole("button", { name: "Unmute Mic/Aux" }).waitFor();
  await volume.fill("80");
  await audio.getByRole("button", { name: "Unmute Mic/Aux" }).click();
  await audio.getByRole("button", { name: "Mute Mic/Aux", exact: true }).waitFor();
  assert.equal(await volume.inputValue(), "80");
  await set.click();
  await until(() => obs.state.audio["Mic/Aux"].volume === 0.8, "the typed volume");
  assert.deepEqual(obs.state.audio["Mic/Aux"], { muted: false, volume: 0.8 });
});

test("chooses a camera, its resolution and framing", async () => {
  const camera = page.getByRole("region", { name: "Camera" });
  const resolution = camera.getByRole("combobox", { name: "Resolution" });
  assert.equal(await resolution.isDisabled(), true, "no camera selected");
  await camera
    .getByRole("combobox", { name: "Camera device" })
    .selectOption({ label: "Desk camera (usb-0000:00:14.0-1)" });
  await resolution.locator("option", { hasText: "1280 × 720" }).waitFor({ state: "attached" });
  const [cameraName, cameraInput] = Object.entries(obs.state.inputs).find(([name]) => name.endsWith("camera"));
  const input = () => obs.state.inputs[cameraName];
  assert.equal(cameraInput.kind, "v4l2_input");
  assert.equal(input().settings.device_id, "/dev/video0");
  await until(
    () =>
      Object.values(obs.state.items)
        .flat()
        .some((item) => item.sourceName === cameraName && item.sceneItemEnabled),
    "the camera is shown",
  );
  await resolution.selectOption("1280x720");
  await until(() => input().settings.resolution === 1280 * 65536 + 720, "the resolution reaches OBS");
  await camera.getByRole("combobox", { name: "Framing" }).selectOption("fill");
  await until(
    () =>
      Object.values(obs.state.items)
        .flat()
        .some((item) => item.sceneItemTransform?.boundsType === "OBS_BOUNDS_SCALE_OUTER"),
    "the camera fills the canvas",
  );
});

test("saves a destination with a key that is never shown, then streams after confirming", async () => {
  const start = controls().getByRole("button", { name: "Start streaming" });
  assert.equal(await start.isDisabled(), true, "no destination yet");
  await controls().getByText("Streaming destination").click();
  await controls().getByRole("combobox", { name: "Platform" }).selectOption("custom");
  await controls().getByRole("textbox", { name: "Server URL" }).fill("rtmps://live.example.com:443/app");
  const key = controls().getByLabel("Stream key");
  await key.fill("live-key-1234");
  await controls().getByRole("button", { name: "Save destination" }).click();
  await controls().getByText("Destination saved. Streaming has not started.").waitFor();
  assert.equal(obs.state.streamService.streamServiceSettings.server, "rtmps://live.example.com:443/app");
  assert.equal(obs.state.streamService.streamServiceSettings.key, "live-key-1234");
  assert.equal(await key.inputValue(), "");
  assert.equal(await key.getAttribute("placeholder"), "Leave blank to keep the saved key");
  await screenshot(page, "broadcast-destination");

  // A blank key keeps the saved one; a new server needs its own key.
  await controls().getByRole("button", { name: "Save destination" }).click();
  await until(() => obs.requests.filter((r) => r.type === "SetStreamServiceSettings").length === 2, "the second save");
  assert.equal(obs.state.streamService.streamServiceSettings.key, "live-key-1234");
  await controls().getByRole("textbox", { name: "Server URL" }).fill("rtmps://other.example.com:443/app");
  await controls().getByRole("button", { name: "Save destination" }).click();
  await controls().getByRole("alert").getByText("Enter the stream key for this destination.").waitFor();
  await controls().getByRole("textbox", { name: "Server URL" }).fill("rtmps://live.example.com:443/app");

  await start.click();
  const confirmStart = page.getByRole("alertdialog", { name: "Start streaming?" });
  await confirmStart
    .getByText("Destination: rtmps://live.example.com:443/app. Check the event visibility before going live.")
    .waitFor();
  await confirmStart.getByRole("button", { name: "Cancel" }).click();
  assert.equal(obs.state.streaming, false);
  await start.click();
  await confirmStart.getByRole("button", { name: "Start stream" }).click();
  await controls().getByText("Stream is live").waitFor();
  assert.equal(obs.state.streaming, true);
  await controls().getByText("Stop streaming before changing the destination.").waitFor();

  await controls().getByRole("button", { name: "Stop streaming" }).click();
  await page
    .getByRole("alertdialog", { name: "Stop the live stream?" })
    .getByRole("button", { name: "Stop stream" })
    .click();
  await controls().getByText("Not streaming").waitFor();
  assert.equal(obs.state.streaming, false);
});

/**
 * The controls in the window that something else covers at their centre,
 * each brought into view first: nothing may sit over what the operator clicks.
 */
function coveredControls() {
  return page.evaluate(async () => {
    const covered = [];
    const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
    for (const control of document.querySelectorAll("button, input, select, summary, a[href]")) {
      if (control.getClientRects().length === 0 || control.closest(".visually-hidden")) continue;
      control.scrollIntoView({ block: "nearest" });
      await frame();
      const box = control.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (hit === null || !control.contains(hit)) {
        const name = control.getAttribute("aria-label") ?? control.textContent ?? control.tagName;
        covered.push(`“${name.trim()}” under ${hit === null ? "nothing" : (hit.textContent ?? "").slice(0, 40)}`);
      }
    }
    return covered;
  });
}

test("a stream that cannot connect is said in the workspace; the next start clears it", async () => {
  assert.deepEqual(page.viewportSize(), DESKTOP_VIEWPORT);
  assert.equal(await controls().locator("details").getAttribute("open"), "", "the destination form is open");
  obs.state.streamConnects = false;
  const start = controls().getByRole("button", { name: "Start streaming" });
  await start.click();
  await page
    .getByRole("alertdialog", { name: "Start streaming?" })
    .getByRole("button", { name: "Start stream" })
    .click();
  const failed =
    "Streaming did not start: OBS could not reach the streaming destination. Check the server and stream key, then try again.";
  await controls().getByRole("alert").getByText(failed).waitFor();
  await controls().getByText("Stream did not start").waitFor();
  // Why it failed is read where the operator is, without scrolling to the
  // foot of the panel (the destination form is still open above it).
  assert.ok(await wholeInView(controls().getByRole("alert")), "the failure's message is out of sight");
  await screenshot(page, "broadcast-stream-failed");
  // Nothing the operator may click sits under the message.
  assert.deepEqual(await coveredControls(), []);

  // Any change of the recording retires the stream's failure.
  await controls().getByRole("button", { name: "Start recording" }).click();
  await controls().getByText("Recording locally").waitFor();
  await controls().getByRole("button", { name: "Stop recording" }).click();
  await controls().getByText("Local recording", { exact: true }).waitFor();
  await controls().getByText("Not streaming").waitFor();
  assert.equal(await controls().getByRole("alert").count(), 0);

  obs.state.streamConnects = true;
  await start.click();
  await page
    .getByRole("alertdialog", { name: "Start streaming?" })
    .getByRole("button", { name: "Start stream" })
    .click();
  await controls().getByText("Stream is live").waitFor();
  assert.equal(await controls().getByRole("alert").count(), 0);
  await controls().getByRole("button", { name: "Stop streaming" }).click();
  await page
    .getByRole("alertdialog", { name: "Stop the live stream?" })
    .getByRole("button", { name: "Stop stream" })
    .click();
  await controls().getByText("Not streaming").waitFor();
});

/** Whether the whole of the element is inside the window (to the pixel: a scroll position is whole pixels). */
const wholeInView = (locator) =>
  locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const [top, left, bottom, right] = [box.top, box.left, box.bottom, box.right].map(Math.round);
    return top >= 0 && left >= 0 && bottom <= window.innerHeight && right <= window.innerWidth;
  });

test("a stream confirmation opens in view, however far down its button sat", async () => {
  const size = page.viewportSize();
  const scrolled = await page.evaluate(() => window.scrollY);
  // The desktop window's own size and its smallest, and a narrow one column page.
  for (const viewport of [DESKTOP_VIEWPORT, { width: 960, height: 620 }, PHONE_VIEWPORT]) {
    await page.setViewportSize(viewport);
    for (const [label, question, answer, after] of [
      ["Start streaming", "Start streaming?", "Start stream", "Stream is live"],
      ["Stop streaming", "Stop the live stream?", "Stop stream", "Not streaming"],
    ]) {
      const button = controls().getByRole("button", { name: label });
      // Scrolled until the button is the last thing in the window.
      await button.evaluate((element) =>
        window.scrollBy(0, element.getBoundingClientRect().bottom - window.innerHeight),
      );
      await button.click();
      const dialog = page.getByRole("alertdialog", { name: question });
      await until(() => wholeInView(dialog), `"${question}" in view at ${viewport.width}×${viewport.height}`);
      if (SHOTS !== "" && label === "Start streaming") {
        await page.screenshot({ path: join(SHOTS, `broadcast-confirm-${viewport.width}x${viewport.height}.png`) });
      }
      await dialog.getByRole("button", { name: answer }).click();
      await controls().getByText(after).waitFor();
    }
  }
  await page.setViewportSize(size);
  await page.evaluate((y) => window.scrollTo(0, y), scrolled);
});

test("a recording OBS takes a while to finish: its button says so, takes no second click and stays put", async () => {
  obs.state.recordStopMs = 1500;
  const button = controls().locator("button", { hasText: /^(Start|Stop|Starting|Stopping) recording/ });
  await controls().getByRole("button", { name: "Start recording" }).click();
  await controls().getByText("Recording locally").waitFor();
  const stops = () => obs.requests.filter((request) => request.type === "StopRecord").length;
  const before = stops();
  // Clicked where it is, twice, as the operator's pointer does: a locator's
  // click may scroll the page first to reach the button on a busy machine.
  const stop = controls().getByRole("button", { name: "Stop recording" });
  await stop.and(page.locator(":enabled")).waitFor();
  const box = await stop.boundingBox();
  const click = () => page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  const seen = await positionsDuring(
    ".broadcast-controls button",
    "^(Start|Stop|Starting|Stopping) recording",
    async () => {
      await click();
      await controls().getByRole("button", { name: "Stopping recording…" }).waitFor();
      assert.equal(await button.isDisabled(), true);
      await click();
      await controls().getByRole("button", { name: "Start recording" }).waitFor();
    },
  );
  await controls().getByText("Local recording", { exact: true }).waitFor();
  assert.equal(stops() - before, 1, "one StopRecord");
  assert.equal(obs.state.recording, false);
  assert.equal(await controls().getByRole("alert").count(), 0);
  assert.equal(seen.length, 1, `the recording button was at ${seen.join(", ")}`);
  obs.state.recordStopMs = 0;
});

test("chooses the recordings folder through the desktop's picker", async () => {
  await controls().getByRole("button", { name: "Choose folder" }).click();
  await until(() => obs.state.recordDirectory === folder, "the folder reaches OBS");
  await controls().getByText(folder).waitFor();
  await controls().getByRole("button", { name: "Open recordings folder" }).click();
  await until(async () => (await nativeCalls()).includes("open_recording_directory"), "the folder is opened");
  assert.deepEqual(page.errors, []);
});

test("an OBS refusal shows in the broadcast panel and leaves the controls on screen", async () => {
  obs.state.scenes.push("Gone soon");
  await page.getByRole("img", { name: /^Program: / }).waitFor();
  await until(
    async () =>
      (await controls().getByRole("combobox", { name: "Program scene" }).locator("option").allTextContents()).includes(
        "Gone soon",
      ),
    "the new scene is listed",
  );
  obs.state.scenes.pop();
  await controls().getByRole("combobox", { name: "Program scene" }).selectOption("Gone soon");
  await controls()
    .getByRole("alert")
    .getByText(/^OBS: No source was found/)
    .waitFor();
  await controls().getByRole("button", { name: "Start recording" }).waitFor();
});
