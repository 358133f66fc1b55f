// Figures of the page's first load on a phone, printed rather than asserted.
//
// A real scoring server (the built veltrano-server, a temporary data folder,
// a free port on 127.0.0.1) holds a match; Debian's Chromium, driven through
// playwright-core, opens the phone link in a fresh context for every run and
// notes when the first scoreboard appears, counted from the start of the
// navigation. Beside it: the bytes of every file that first screen loaded,
// as the server sends them to a client that accepts Brotli, to one that
// accepts only gzip, and uncompressed; the time Node takes just to fetch
// and decode the same files over a keep-alive connection (the page shell,
// then the rest side by side, as the browser finds them); and the browser's
// own floor: a page that holds nothing but a scoreboard, served from this
// process and opened in a fresh context in turn with the real page.
//
// The same loads are then made again on a phone-class processor: Chromium's
// CPU slowed 4x and its network held to 20 Mbit/s with a 40 ms round trip
// (DevTools emulation), the page and the floor in turn under the same
// throttle, each in a fresh context (cold) and once more in the same
// context (warm: the renderer already running; the server sends every file
// no-store, so the files are fetched and compiled again).
//
// A small script added to every page notes the steps of the load (the
// files received, the event stream opened and answered, the first state,
// DOMContentLoaded, the page's first render) and reports them through the
// console once the scoreboard is there, so the bench runs nothing in the
// page while it loads.
//
// Run: node bench/first-screen.mjs [runs]        (default 15)
// VELTRANO_SERVER and VELTRANO_CHROMIUM name the binaries as for e2e/.

import { Agent, createServer, request } from "node:http";
import { brotliDecompressSync, gunzipSync } from "node:zlib";
import { performance } from "node:perf_hooks";
import { chromium } from "playwright-core";
import { CHROMIUM, PHONE_VIEWPORT, World } from "../e2e/harness.mjs";

const runs = Math.max(3, Number(process.argv[2] ?? 15));

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const range = (values) => `${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)}`;

/** GET `path` with `encoding` offered: the status, the bytes as sent, and the coding. */
function get(agent, origin, path, encoding) {
  return new Promise((resolve, reject) => {
    const headers = encoding === "" ? {} : { "accept-encoding": encoding };
    const req = request(`${origin}${path}`, { agent, headers }, (res) => {
      const chunks = [];
      res.on("data", (chunk) => chunks.push(chunk));
      res.on("end", () =>
        resolve({ status: res.statusCode, body: Buffer.concat(chunks), coding: res.headers["content-encoding"] ?? "" }),
      );
      res.on("error", reject);
    });
    req.setTimeout(10_000, () => req.destroy(new Error(`${path}: no answer`)));
    req.on("error", reject);
    req.end();
  });
}

function decoded({ body, coding }) {
  if (coding === "br") return brotliDecompressSync(body);
  if (coding === "gzip") return gunzipSync(body);
  return body;
}

/** The bytes of `paths` as sent with `encoding` offered, each checked to decode to the plain file. */
async function bytesSent(origin, paths, encoding) {
  const agent = new Agent({ keepAlive: true });
  let total = 0;
  for (const path of paths) {
    const [sent, plain] = await Promise.all([get(agent, origin, path, encoding), get(agent, origin, path, "")]);
    if (sent.status !== 200) throw new Error(`${path}: status ${sent.status}`);
    if (!decoded(sent).equals(plain.body)) throw new Error(`${path}: the ${sent.coding || "plain"} answer does not decode to the file`);
    total += sent.body.length;
  }
  agent.destroy();
  return total;
}

/** Fetches and decodes the page shell, then every other file at once: milliseconds. */
async function fetchTime(agent, origin, paths, encoding) {
  const started = performance.now();
  const shell = paths.filter((p) => p === "/phone");
  const rest = paths.filter((p) => p !== "/phone");
  for (const path of shell) decoded(await get(agent, origin, path, encoding));
  await Promise.all(rest.map(async (path) => decoded(await get(agent, origin, path, encoding))));
  return performance.now() - started;
}

/** The message the probe reports its marks with. */
const REPORT = "first-screen-marks ";

/**
 * Added to every page before its own scripts: wraps EventSource to note when
 * the first stream is opened, answered and delivers its first state, and
 * reports every mark through the console once the scoreboard is shown.
 */
function probe(report) {
  const marks = {};
  const Native = window.EventSource;
  window.EventSource = class extends Native {
    constructor(url, init) {
      super(url, init);
      if (marks.streamOpened !== undefined) return;
      marks.streamOpened = performance.now();
      this.addEventListener("open", () => (marks.streamAnswered ??= performance.now()));
      this.addEventListener("state", () => (marks.firstState ??= performance.now()));
    }
  };
  document.addEventListener("DOMContentLoaded", () => (marks.domContentLoaded = performance.now()), { once: true });
  new MutationObserver((_, observer) => {
    if (marks.firstRender === undefined && document.getElementById("root")?.firstChild) marks.firstRender = performance.now();
    if (document.querySelector(".scoreboard .remaining") === null) return;
    observer.disconnect();
    marks.firstScoreboard = performance.now();
    marks.documentReceived = performance.getEntriesByType("navigation")[0]?.responseEnd;
    const entry = document.querySelector('script[type="module"]')?.src;
    for (const file of performance.getEntriesByType("resource")) {
      if (!/\.(js|css)$/.test(new URL(file.name).pathname)) continue;
      marks.filesReceived = Math.max(marks.filesReceived ?? 0, file.responseEnd);
      if (file.name !== entry) continue;
      marks.entryAsked = file.startTime;
      marks.entryRequestSent = file.requestStart;
      marks.entryReceived = file.responseEnd;
    }
    console.debug(report + JSON.stringify(marks));
  }).observe(document, { childList: true, subtree: true });
}

/** A phone-class device as DevTools emulates one: CPU 4x slower, 20 Mbit/s, 40 ms round trip. */
const PHONE_CLASS = { cpuRate: 4, latency: 40, bytesPerSecond: 20e6 / 8 };

/** Slows `page`'s processor and network as `throttle` says (nothing when it is null). */
async function applyThrottle(context, page, throttle) {
  if (throttle === null) return;
  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: throttle.cpuRate });
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions", {
    offline: false,
    latency: throttle.latency,
    downloadThroughput: throttle.bytesPerSecond,
    uploadThroughput: throttle.bytesPerSecond,
  });
}

/** Loads `link` in `page`: the probe's marks once the scoreboard is shown. */
async function loadOnce(page, link) {
  const reported = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${link}: no scoreboard within 15 s`)), 15_000);
    const listener = (message) => {
      if (!message.text().startsWith(REPORT)) return;
      clearTimeout(timer);
      page.off("console", listener);
      resolve(JSON.parse(message.text().slice(REPORT.length)));
    };
    page.on("console", listener);
  });
  await page.goto(link, { waitUntil: "commit" });
  return await reported;
}

/**
 * Opens `link` in a fresh context (a phone that never opened the page) and,
 * with `warm`, once more in the same context: the probe's marks of each load
 * (`{ cold, warm }`). What `onRequest` answers is awaited before the context
 * closes.
 */
async function firstLoad(browser, link, { onRequest = () => {}, throttle = null, warm = false } = {}) {
  const context = await browser.newContext({ viewport: PHONE_VIEWPORT });
  const pending = [];
  try {
    await context.addInitScript(probe, REPORT);
    const page = await context.newPage();
    await applyThrottle(context, page, throttle);
    page.on("request", (req) => pending.push(onRequest(req)));
    const cold = await loadOnce(page, link);
    if (!warm) return { cold, warm: null };
    // Through a blank page: a link that differs only in its hash would not load again.
    await page.goto("about:blank");
    return { cold, warm: await loadOnce(page, link) };
  } finally {
    await Promise.allSettled(pending);
    await context.close();
  }
}

/** A page holding nothing but a scoreboard, served on 127.0.0.1: the browser's floor. */
async function floorPage() {
  const html =
    '<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>Floor</title></head>' +
    '<body><div class="scoreboard"><span class="remaining">501</span></div></body></html>';
  const server = createServer((_, res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
    res.end(html);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

const STEPS = [
  ["documentReceived", "document received"],
  ["entryAsked", "entry script asked for"],
  ["entryRequestSent", "entry script's request sent"],
  ["entryReceived", "entry script received"],
  ["filesReceived", "all script and style files received"],
  ["streamOpened", "event stream opened"],
  ["domContentLoaded", "DOMContentLoaded"],
  ["streamAnswered", "event stream answered"],
  ["firstState", "first state received"],
  ["firstRender", "first render of the page"],
  ["firstScoreboard", "first scoreboard"],
];

const world = await World.open();
const floor = await floorPage();
try {
  const { server } = world;
  await server.startMatch("Ann", "Ben");
  const token = await server.scorerToken();
  const link = `${server.origin}/phone#token=${token}`;

  const loads = [];
  const floors = [];
  const slowLoads = [];
  const slowFloors = [];
  let files = null;
  let offered = "";
  for (let run = 0; run < runs; run++) {
    // The floor and the page in turn, so both see the same load on the machine.
    floors.push((await firstLoad(world.browser, floor.url)).cold);
    const requested = [];
    const onRequest = (req) => {
      const url = new URL(req.url());
      if (url.origin !== server.origin || url.pathname.startsWith("/api/")) return;
      requested.push(url.pathname);
      // What the network layer offers, which the request's own headers leave out.
      if (url.pathname !== "/phone") return;
      return req.allHeaders().then((headers) => (offered = headers["accept-encoding"] ?? ""));
    };
    loads.push((await firstLoad(world.browser, link, { onRequest })).cold);
    // Everything fetched up to the first scoreboard is what the first screen needs.
    files ??= [...new Set(requested)];
    slowFloors.push(await firstLoad(world.browser, floor.url, { throttle: PHONE_CLASS, warm: true }));
    slowLoads.push(await firstLoad(world.browser, link, { throttle: PHONE_CLASS, warm: true }));
  }

  const agent = new Agent({ keepAlive: true });
  const fetches = [];
  for (let run = 0; run < runs; run++) fetches.push(await fetchTime(agent, server.origin, files, offered));
  agent.destroy();

  const brotli = await bytesSent(server.origin, files, "br");
  const gzip = await bytesSent(server.origin, files, "gzip, deflate");
  const plain = await bytesSent(server.origin, files, "");

  const boards = loads.map((marks) => marks.firstScoreboard);
  const floorBoards = floors.map((marks) => marks.firstScoreboard);
  const load = median(boards);
  const fetch = median(fetches);
  console.log(`chromium ${chromium.name()} at ${CHROMIUM}; its Accept-Encoding: "${offered}"`);
  console.log(`files of the first screen: ${files.join(" ")}`);
  console.log(`page bytes per load: ${brotli} B with br, ${gzip} B with gzip, ${plain} B plain   (target with br <= 120000 B)`);
  console.log(
    `first load -> first scoreboard: median ${load.toFixed(1)} ms (${range(boards)}) over ${runs} runs; ` +
      `fetching the same files: median ${fetch.toFixed(1)} ms (${range(fetches)}); ` +
      `${(load / fetch).toFixed(1)}x   (target <= 80 ms, <= 5x)`,
  );
  console.log(
    `browser floor, a page of nothing but a scoreboard in a fresh context: median ${median(floorBoards).toFixed(1)} ms ` +
      `(${range(floorBoards)}); the page takes ${(load - median(floorBoards)).toFixed(1)} ms more`,
  );

  const rows = [
    ["unthrottled, cold", loads, floors, "<= 2x the floor"],
    ["CPU 4x, 20 Mbit/s, 40 ms, cold", slowLoads.map((l) => l.cold), slowFloors.map((l) => l.cold), "<= 1000 ms"],
    ["CPU 4x, 20 Mbit/s, 40 ms, warm", slowLoads.map((l) => l.warm), slowFloors.map((l) => l.warm), ""],
  ];
  console.log(`first scoreboard, ms from the start of navigation, median (range) over ${runs} runs, the floor in the same run:`);
  console.log(`  ${"".padEnd(32)} ${"page".padEnd(22)} ${"floor".padEnd(22)} page/floor`);
  for (const [label, page, base, target] of rows) {
    const ours = page.map((marks) => marks.firstScoreboard);
    const theirs = base.map((marks) => marks.firstScoreboard);
    const cell = (values) => `${median(values).toFixed(1)} (${range(values)})`.padEnd(22);
    const ratio = `${(median(ours) / median(theirs)).toFixed(2)}x`.padEnd(8);
    console.log(`  ${label.padEnd(32)} ${cell(ours)} ${cell(theirs)} ${ratio} ${target === "" ? "" : `(target ${target})`}`);
  }

  console.log("the page's first load step by step, ms from the start of navigation, median (range):");
  const columns = [
    ["unthrottled", loads],
    ["CPU 4x, cold", rows[1][1]],
    ["CPU 4x, warm", rows[2][1]],
  ];
  console.log(`  ${"".padEnd(36)} ${columns.map(([label]) => label.padEnd(24)).join(" ")}`);
  for (const [key, label] of STEPS) {
    const cells = columns.map(([, marks]) => {
      const values = marks.map((m) => m[key]).filter((value) => value !== undefined);
      return (values.length === 0 ? "-" : `${median(values).toFixed(1)} (${range(values)})`).padEnd(24);
    });
    console.log(`  ${label.padEnd(36)} ${cells.join(" ")}`);
  }
} finally {
  floor.close();
  await world.close();
}
