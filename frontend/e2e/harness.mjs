// Browser tests of the built front end against the real scoring server.
//
// Each test file starts its own `veltrano-server` (a temporary data folder,
// a free port) and one headless Debian Chromium driven by playwright-core,
// which never downloads a browser of its own. A route guard aborts every
// request that does not go to 127.0.0.1: the pairing links carry the
// machine's LAN addresses, so phone pages are always opened on 127.0.0.1.

import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export const SERVER =
  process.env.VELTRANO_SERVER ?? resolve(import.meta.dirname, "../../build/release/bin/veltrano-server");
export const CHROMIUM = process.env.VELTRANO_CHROMIUM ?? "/usr/bin/chromium";
export const SHOTS = process.env.VELTRANO_SCREENSHOTS ?? "";

/** Every wait in these tests ends by this deadline at the latest. */
export const WAIT_MS = 10_000;

export const DESKTOP_VIEWPORT = { width: 1200, height: 740 };
export const PHONE_VIEWPORT = { width: 390, height: 844 };

// Servers still running when this process ends for any reason (a failed
// hook, the stage's outer time-out) are killed with it.
const liveServers = new Set();
process.once("exit", () => {
  for (const child of liveServers) child.kill("SIGKILL");
});
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.once(signal, () => process.exit(130));
}

/** Resolves with `promise` or rejects once `ms` passed. */
export function withDeadline(promise, ms, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

/**
 * A running veltrano-server on a data folder. `start` waits for the one line
 * of PairingInfo JSON it prints once it listens.
 */
export class ScoringServer {
  constructor(dataDir) {
    this.dataDir = dataDir;
    this.child = null;
    this.info = null;
    this.stderr = "";
  }

  /** `obs` ({port, password}) connects the broadcast session to an obs-websocket server first. */
  async start(port = 0, obs = null) {
    const args = ["--data-dir", this.dataDir, "--port", String(port)];
    if (obs !== null) args.push("--obs-port", String(obs.port));
    const env = obs === null ? process.env : { ...process.env, VELTRANO_OBS_PASSWORD: obs.password };
    const child = spawn(SERVER, args, { stdio: ["ignore", "pipe", "pipe"], env });
    this.child = child;
    liveServers.add(child);
    child.once("exit", () => liveServers.delete(child));
    child.stderr.on("data", (chunk) => {
      this.stderr += chunk;
    });
    const lines = createInterface({ input: child.stdout });
    const firstLine = new Promise((resolveLine, reject) => {
      lines.once("line", resolveLine);
      child.once("exit", (code) => reject(new Error(`veltrano-server exited with ${code}: ${this.stderr}`)));
      child.once("error", reject);
    });
    const line = await withDeadline(firstLine, WAIT_MS, "veltrano-server start");
    this.info = JSON.parse(line);
    this.port = this.info.port;
    this.origin = `http://127.0.0.1:${this.port}`;
    return this.info;
  }

  /** Stops the server (SIGTERM, then SIGKILL after the deadline). */
  async stop() {
    const child = this.child;
    this.child = null;
    if (child === null || child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((done) => child.once("exit", done));
    child.kill("SIGTERM");
    try {
      await withDeadline(exited, 5_000, "veltrano-server stop");
    } catch {
      child.kill("SIGKILL");
      await withDeadline(exited, 5_000, "veltrano-server kill");
    }
  }

  /** Stops the server for a drop, runs `meanwhile` while `page` shows the connection lost, and starts it again. */
  async duringDrop(page, meanwhile) {
    const port = this.port;
    await this.stop();
    try {
      await page.getByText("Connection lost. Scores are paused.", { exact: false }).waitFor();
      await meanwhile();
    } finally {
      await this.start(port);
    }
    await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
  }

  /**
   * The current scorer token: from the first phone link when the machine has
   * a LAN address (only its token is used: the page itself is opened on
   * 127.0.0.1), else from the store's settings, since a machine without one
   * offers no link at all.
   */
  async scorerToken() {
    const config = await this.api("/api/admin/config");
    if (config.phone_urls.length > 0) return tokenOfLink(config.phone_urls[0]);
    const database = join(this.dataDir, "matches.sqlite");
    return execFileSync("sqlite3", ["-readonly", database, "SELECT value FROM settings WHERE key = 'scorer_token'"], {
      encoding: "utf8",
      timeout: WAIT_MS,
    }).trim();
  }

  /** One call of the HTTP API with the admin token. */
  async api(path, body) {
    const response = await fetch(this.origin + path, {
      method: body === undefined ? "GET" : "POST",
      headers: {
        authorization: `Bearer ${this.info.admin_token}`,
        ...(body === undefined ? {} : { "content-type": "application/json" }),
      },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(WAIT_MS),
    });
    const json = await response.json().catch(() => ({}));
    if (!response.ok) throw new Error(`${path}: ${response.status} ${JSON.stringify(json)}`);
    return json;
  }

  /** Waits until the server's game satisfies `done` and returns its state, or fails once the wait (`ms`) runs out. */
  async reaches(done, what, ms = 8_000) {
    for (const deadline = Date.now() + ms; ; await new Promise((wake) => setTimeout(wake, 100))) {
      const now = await this.api("/api/state");
      if (done(now.game)) return now;
      if (Date.now() >= deadline)
        throw new Error(`the server never reached ${what}: ${JSON.stringify(now.game.history)}`);
    }
  }

  /** Sends one command as an action of the admin client at the current revision; answers the new snapshot. */
  async action(command) {
    const state = await this.api("/api/state");
    return this.api("/api/action", {
      id: crypto.randomUUID(),
      revision: state.revision,
      client_id: TEST_DESK_ID,
      client_name: "Test desk",
      command,
    });
  }

  /** Starts a single match of HOME against AWAY without the page (first to one leg unless told). */
  startMatch(home, away, { startingScore = 501, legsToWin = 1 } = {}) {
    return this.action({
      type: "new_match",
      config: {
        players: [home, away],
        starting_score: startingScore,
        sets_to_win: null,
        legs_to_win: legsToWin,
        starting_player: 0,
      },
    });
  }
}

/** The device id the tests' own API actions are sent under. */
export const TEST_DESK_ID = "0d1b2c3a-0000-4000-8000-000000000001";

/** A fixture game the tests play quickly: singles from 301, double out, one leg, one point. */
export const SINGLES_301 = {
  kind: "singles",
  starting_score: 301,
  finish_rule: "double",
  legs_to_win: 1,
  sets_to_win: null,
  points: 1,
};

/** The token of a pairing link's fragment. */
export function tokenOfLink(link) {
  const hash = link.indexOf("#");
  return new URLSearchParams(hash < 0 ? "" : link.slice(hash + 1)).get("token") ?? "";
}

/**
 * The world of one test file: a data folder, a server and a browser. Close
 * it in an `after` hook; it stops the server and the browser whatever state
 * the tests left them in.
 */
export class World {
  static async open({ obs = null } = {}) {
    const world = new World();
    world.dir = mkdtempSync(join(tmpdir(), "veltrano-e2e-"));
    world.server = new ScoringServer(join(world.dir, "data"));
    await world.server.start(0, obs);
    world.browser = await withDeadline(
      chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        // A fresh profile comes with every launch; these keep Chromium from
        // reaching out to anything but the page.
        args: [
          "--no-sandbox",
          "--disable-gpu",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--no-first-run",
        ],
        timeout: WAIT_MS,
      }),
      WAIT_MS * 2,
      "chromium launch",
    );
    world.contexts = [];
    return world;
  }

  get origin() {
    return this.server.origin;
  }

  /**
   * A new browser context (its own storage, like another browser), guarded
   * so nothing leaves 127.0.0.1. `native` adds the desktop window's bridge
   * answering `bootstrap` with the server's pairing information.
   */
  async context({ viewport = DESKTOP_VIEWPORT, native = false } = {}) {
    const context = await this.browser.newContext({ viewport });
    context.setDefaultTimeout(WAIT_MS);
    context.setDefaultNavigationTimeout(WAIT_MS);
    context.blocked = [];
    await context.route("**/*", (route) => {
      const url = new URL(route.request().url());
      if (url.hostname === "127.0.0.1" && (url.protocol === "http:" || url.protocol === "ws:")) {
        return route.continue();
      }
      context.blocked.push(url.href);
      return route.abort("blockedbyclient");
    });
    // Policy violations are collected from the page itself, before any
    // script of the page runs.
    await context.addInitScript(() => {
      window.__cspViolations = [];
      document.addEventListener("securitypolicyviolation", (event) => {
        window.__cspViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
      });
    });
    if (native) {
      const info = { ...this.server.info, api_base: this.origin };
      await context.addInitScript((bootstrapInfo) => {
        const status = {
          enabled: false,
          current_version: "0.1.0",
          channel: "stable",
          phase: "idle",
          version: null,
          notes: null,
          downloaded: 0,
          total: null,
          error: null,
        };
        window.veltranoNative = {
          invoke(command, args) {
            if (command === "bootstrap") return Promise.resolve(bootstrapInfo);
            if (command === "update_status") return Promise.resolve(status);
            // A test file may answer further commands through its own init script.
            if (window.__testNative) return window.__testNative(command, args ?? {});
            return Promise.reject(`${command} is not available in this test.`);
          },
        };
      }, info);
    }
    this.contexts.push(context);
    return context;
  }

  /** A page with its console and page errors collected. */
  async page(options = {}) {
    const context = await this.context(options);
    const page = await context.newPage();
    page.errors = [];
    page.on("pageerror", (error) => page.errors.push(String(error)));
    page.on("console", (message) => {
      if (message.type() === "error") page.errors.push(message.text());
    });
    return page;
  }

  /** The desktop page as the desktop window shows it (with the native bridge). */
  async desktop(viewport = DESKTOP_VIEWPORT) {
    const page = await this.page({ viewport, native: true });
    await page.goto(`${this.origin}/`);
    await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
    return page;
  }

  /** A phone page paired through its `#token=` link, always on 127.0.0.1. */
  async phone(viewport = PHONE_VIEWPORT) {
    const token = await this.server.scorerToken();
    const page = await this.page({ viewport });
    await page.goto(`${this.origin}/phone#token=${encodeURIComponent(token)}`);
    await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
    return page;
  }

  /** Closes everything; fails when a sanitizer build of the server reported a fault. */
  async close() {
    for (const context of this.contexts) await context.close().catch(() => {});
    if (this.browser) await withDeadline(this.browser.close(), WAIT_MS, "chromium close").catch(() => {});
    if (this.server) await this.server.stop().catch(() => {});
    if (this.dir) rmSync(this.dir, { recursive: true, force: true });
    if (/AddressSanitizer|LeakSanitizer|runtime error:/.test(this.server?.stderr ?? "")) {
      throw new Error(`veltrano-server reported a fault:\n${this.server.stderr}`);
    }
  }
}

/**
 * Saves the page as NAME-1200x740.png and NAME-390x844.png into the
 * screenshot folder, when one is set, then gives the page its size back.
 */
export async function screenshot(page, name) {
  if (SHOTS === "") return;
  mkdirSync(SHOTS, { recursive: true });
  const size = page.viewportSize();
  for (const viewport of [DESKTOP_VIEWPORT, PHONE_VIEWPORT]) {
    await page.setViewportSize(viewport);
    // Let the layout settle after the resize before the picture is taken.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await page.screenshot({ path: join(SHOTS, `${name}-${viewport.width}x${viewport.height}.png`) });
  }
  await page.setViewportSize(size);
}

/**
 * The page takes scoring control (from the test desk, by force on the
 * desktop), then goes back to where it was scrolled, as a scorer who
 * scrolled down to a phone's control box below the entry goes back to the
 * keys.
 */
export async function takeControl(page) {
  const control = page.getByRole("region", { name: "Scoring control" });
  const scrolled = await page.evaluate(() => window.scrollY);
  await control.getByRole("button", { name: /^(Take over scoring|Score on this device)$/ }).click();
  await control.getByText("Scoring on this device").waitFor();
  await page.evaluate((y) => window.scrollTo(0, y), scrolled);
}

/**
 * Starts Ann and Bob's match scored from a phone at 360×640 that enters Ann's
 * first visit dart by dart, T20 and S19, and waits until the server holds
 * both darts; the phone keeps control.
 */
export async function phoneBeginsAnnsVisit(world) {
  await world.server.startMatch("Ann", "Bob");
  await world.server.action({ type: "release" });
  const phone = await world.phone({ width: 360, height: 640 });
  await takeControl(phone);
  const pad = phone.getByRole("region", { name: "Score entry" });
  await pad.getByRole("button", { name: "Dart by dart" }).click();
  await pad.getByRole("group", { name: "Dart multiplier" }).getByRole("button", { name: "Treble" }).click();
  await pad.getByRole("button", { name: "Treble 20", exact: true }).click();
  await pad.getByRole("group", { name: "Dart multiplier" }).getByRole("button", { name: "Single" }).click();
  await pad.getByRole("button", { name: "Single 19", exact: true }).click();
  await world.server.reaches((game) => game.pending.length === 2, "the phone's two zivar");
  return phone;
}

/** The CSP violations the page reported so far. */
export function cspViolations(page) {
  return page.evaluate(() => window.__cspViolations ?? []);
}

/**
 * Saves the page at its present size as NAME-WxH.png into the screenshot
 * folder, when one is set: from its top, or as it is `scrolled`.
 */
export async function shot(page, name, { fullPage = false, scrolled = false } = {}) {
  if (SHOTS === "") return;
  mkdirSync(SHOTS, { recursive: true });
  const { width, height } = page.viewportSize();
  if (!scrolled) await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: join(SHOTS, `${name}-${width}x${height}.png`), fullPage });
}

const REFUSAL = JSON.stringify({ error: "The match changed on another device. Check the score and try again." });

/**
 * Slows this page's action requests to `delay` ms each; the request numbered
 * `failing` (from 1) is refused with a 409 ("refuse") or cut ("abort")
 * instead, not before `failAfter` has settled. Answers the requests' count
 * so far as `count`, with `cutNext()`, which cuts the next request made, and
 * `cutAnswerOfNext()`, which lets the next one reach the server and cuts its
 * answer once the server applied it.
 * Between `hold()` and `release()` no request goes on, however long it
 * waited: all that is typed or tapped in between comes before any answer
 * however busy the machine, and what the page shows before its answers can
 * be read.
 */
export async function slowSaves(page, delay, { failing = 0, how = "refuse", failAfter = Promise.resolve() } = {}) {
  const made = { count: 0, cut: 0, cutAnswer: 0, gate: Promise.resolve() };
  made.cutNext = () => (made.cut = made.count + 1);
  made.cutAnswerOfNext = () => (made.cutAnswer = made.count + 1);
  made.hold = () => (made.gate = new Promise((open) => (made.release = open)));
  await page.route("**/api/action", async (route) => {
    made.count += 1;
    const number = made.count;
    await new Promise((done) => setTimeout(done, delay));
    await made.gate;
    if (number === made.cut) return route.abort("connectionreset");
    if (number === made.cutAnswer) {
      await route.fetch();
      return route.abort("connectionreset");
    }
    if (number !== failing) return route.continue();
    await failAfter;
    if (how === "abort") return route.abort("connectionreset");
    return route.fulfill({ status: 409, contentType: "application/json", body: REFUSAL });
  });
  return made;
}

/**
 * Clicks a "Retry same action" button and waits for the retried action's
 * answer to reach the page. The button goes as the retry leaves, but until
 * its answer comes the page holds every press made, as it must while an
 * action's outcome is unknown: a busy machine's answer can take longer than
 * the scorer's next tap.
 */
export async function retryAnswered(page, button) {
  const answered = page.waitForResponse((response) => new URL(response.url()).pathname === "/api/action");
  await button.click();
  await (await answered).finished();
  await settle(page);
}

/** Waits two frames so a resize or a class change is laid out. */
export function settle(page) {
  return page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

/**
 * Turns the phone's focused layout on or off with the header's button;
 * `refused` has the browser refuse full screen (as on an iPhone), so the
 * layout comes with its notice.
 */
export async function setFullScreen(phone, on, { refused = false } = {}) {
  const button = phone.getByRole("button", { name: on ? "Full screen" : "Exit full screen" });
  if ((await button.count()) === 0) return;
  if (refused) {
    await phone.evaluate(() => {
      document.documentElement.requestFullscreen = () => Promise.reject(new TypeError("Full screen is not allowed."));
    });
  }
  await button.click();
  await phone
    .getByRole("button", { name: on ? "Exit full screen" : "Full screen" })
    .and(phone.locator(":enabled"))
    .waitFor();
  if (refused) {
    await phone.getByText("Browser full screen is unavailable. The focused scoring layout is still active.").waitFor();
    await phone.evaluate(() => delete document.documentElement.requestFullscreen);
  }
  await settle(phone);
}

/**
 * The elements inside `container` that reach past its content box (its
 * padding included), with their text.
 */
export function outside(container) {
  return container.evaluate((root) => {
    const box = root.getBoundingClientRect();
    const style = getComputedStyle(root);
    const left = box.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
    const right = box.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
    const found = [];
    for (const element of root.querySelectorAll("*")) {
      const rect = element.getBoundingClientRect();
      if (rect.width === 0 || element.closest(".visually-hidden")) continue;
      if (rect.left < left - 0.5 || rect.right > right + 0.5) {
        found.push(
          `${element.tagName.toLowerCase()} “${(element.textContent ?? "").slice(0, 30)}” ${Math.round(rect.left)}–${Math.round(rect.right)} of ${Math.round(left)}–${Math.round(right)}`,
        );
      }
    }
    // Content cut at the container's edge shows as a wider scroll area.
    if (root.scrollWidth > root.clientWidth + 0.5) found.push(`scrolls to ${root.scrollWidth} of ${root.clientWidth}`);
    return found;
  });
}

/** What has the keyboard focus: a field or button by its accessible name, a region by its label, else the tag. */
export function focusedControl(page) {
  return page.evaluate(() => {
    const active = document.activeElement;
    if (active === null || active === document.body) return "BODY";
    return (
      active.getAttribute("aria-label") ??
      active.labels?.[0]?.textContent ??
      active.textContent?.trim() ??
      active.tagName
    );
  });
}

/** Records plain visits as the test desk, the side at turn first; with `checkout` the last one checks out. */
export async function recordVisits(server, scores, checkout = false) {
  for (const [i, score] of scores.entries()) {
    const last = checkout && i === scores.length - 1;
    await server.action({
      type: "score",
      input: { type: "visit", score, zivar_used: 3, checkout: last, bust: false },
    });
  }
}

/** A notice of the entry read as its text line, without its buttons. */
export async function noticeText(notice) {
  return (await notice.innerText()).split("\n")[0].trim();
}

/**
 * Waits until one of `notices` reads `text` (as `noticeText` reads it), and
 * returns that notice.
 */
export async function noticeReading(notices, text, ms = 8_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const texts = await Promise.all((await notices.all()).map((notice) => noticeText(notice).catch(() => "")));
    if (texts.includes(text)) return notices.filter({ hasText: text });
    if (Date.now() >= deadline) throw new Error(`the notices read ${JSON.stringify(texts)}, not "${text}"`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

/** Types `keys` with "⏎" for Enter, as a scorer does, without a click. */
export async function typeKeys(page, keys) {
  for (const key of keys) await page.keyboard.press(key === "⏎" ? "Enter" : key);
}

/** The visits of the leg being played, as "Ann 60" or "Bob BUST". */
export function legVisits(game) {
  return game.history
    .filter((v) => v.set === game.set && v.leg === game.leg)
    .map((v) => `${game.config.players[v.player]} ${v.bust ? "BUST" : v.score}`);
}

/**
 * A fixture of two singles games from 301 between HOME (player Ann) and
 * AWAY (player Dan) whose first game the server has started, Ann throwing
 * first; sent from the test desk without the page.
 */
export async function fixtureGameStarted(server, home = "Lions", away = "Tigers") {
  await singlesFixtureStarted(server, [home, ["Ann", "Bea"]], [away, ["Dan", "Ed"]], [["Ann", "Dan"]]);
}

/**
 * A fixture of `games` (two singles games from 301 unless told) between
 * `home` and `away`, each [team, players], with a lineup for each game of
 * `pairs` ([home player, away player], the home side throwing first); the
 * server starts the first game. Sent from the test desk without the page.
 */
export async function singlesFixtureStarted(server, home, away, pairs, games = [SINGLES_301, SINGLES_301]) {
  await server.action({
    type: "new_fixture",
    format: {
      id: crypto.randomUUID(),
      name: "Quick night",
      games,
      singles_limit: 0,
      doubles_limit: 0,
    },
    teams: [home, away].map(([name, players]) => ({ id: crypto.randomUUID(), name, players })),
    date: "2026-12-14",
  });
  for (const [index, [homePlayer, awayPlayer]] of pairs.entries()) {
    await server.action({
      type: "fixture_lineup",
      index,
      lineup: { players: [[homePlayer], [awayPlayer]], starting_side: 0 },
    });
  }
  await server.action({ type: "start_fixture_game" });
}

/**
 * Every key of the score entry (its buttons, the total field, the dart
 * slots) but its notices' and an open question's, by name, with where it
 * lies on the screen, whether a tap at its centre reaches it, and at nine
 * spots across it
 * (corners, edges' middles and centre, 3 px in) whether a tap there reaches
 * it and whether it reaches the notices instead.
 */
export function entryKeys(page) {
  return page.evaluate(() => {
    const panel = document.querySelector("section[aria-label='Score entry']");
    const layer = panel.querySelector(".entry-notices");
    return [...panel.querySelectorAll("button, input, ol")]
      .filter(
        (element) =>
          !layer.contains(element) && element.closest("dialog") === null && element.getClientRects().length > 0,
      )
      .map((element) => {
        const { top, bottom, left, right } = element.getBoundingClientRect();
        const x = (left + right) / 2;
        const y = (top + bottom) / 2;
        const hit = document.elementFromPoint(x, y);
        const spots = [left + 3, x, right - 3].flatMap((at) =>
          [top + 3, y, bottom - 3].map((down) => {
            const there = document.elementFromPoint(at, down);
            return {
              reached: there !== null && element.contains(there),
              notices: there !== null && layer.contains(there),
            };
          }),
        );
        return {
          name:
            element.getAttribute("aria-label") ??
            (element.labels?.[0]?.querySelector("span")?.textContent ?? element.textContent).trim(),
          spots,
          top,
          bottom,
          left,
          right,
          x,
          y,
          reached: hit !== null && element.contains(hit),
        };
      });
  });
}

/**
 * The keys of the score entry that its notices lie over where they show:
 * each spot of `entryKeys` that a tap reaches with the notices hidden but
 * that reaches the notices with them shown, named with its key. A key
 * scrolled out of view (under what the layout pins at the screen's top)
 * shows nowhere.
 */
export async function keysUnderNotices(page) {
  const layer = page.locator(".entry-notices");
  await layer.evaluate((element) => (element.style.visibility = "hidden"));
  const clear = await entryKeys(page);
  await layer.evaluate((element) => (element.style.visibility = ""));
  const shown = await entryKeys(page);
  return shown
    .filter((key, i) => key.spots.some((spot, j) => spot.notices && clear[i]?.spots[j].reached))
    .map((key) => `${key.name} at ${Math.round(key.top)}–${Math.round(key.bottom)}`);
}
