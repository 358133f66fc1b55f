// Figures of the page's first load on a phone, printed rather than asserted.
//
// A real scoring server (the built veltrano-server, a temporary data folder,
// a free port on 127.0.0.1) holds a match; Debian's Chromium, driven through
// playwright-core, opens the phone link in a fresh context for every run and
// notes when the first scoreboard appears, counted from the start of the
// navigation. Beside it: the bytes of every file that first screen loaded,
// as the server sends them to a client that accepts Brotli, to one that
// accepts only gzip, and uncompressed; and the time Node takes just to fetch
// and decode the same files over a keep-alive connection (the page shell,
// then the rest side by side, as the browser finds them), which is the floor
// a browser cannot go below on this machine.
//
// Run: node bench/first-screen.mjs [runs]        (default 15)
// VELTRANO_SERVER and VELTRANO_CHROMIUM name the binaries as for e2e/.

import { Agent, request } from "node:http";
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

const world = await World.open();
try {
  const { server } = world;
  await server.startMatch("Ann", "Ben");
  const token = await server.scorerToken();
  const link = `${server.origin}/phone#token=${token}`;

  const loads = [];
  let files = null;
  let offered = "";
  for (let run = 0; run < runs; run++) {
    // A fresh context is a phone that has never opened the page.
    const context = await world.browser.newContext({ viewport: PHONE_VIEWPORT });
    await context.addInitScript(() => {
      new MutationObserver((_, observer) => {
        if (document.querySelector(".scoreboard .remaining") !== null) {
          window.__firstScoreboard = performance.now();
          observer.disconnect();
        }
      }).observe(document, { childList: true, subtree: true });
    });
    const page = await context.newPage();
    const requested = [];
    page.on("request", (req) => {
      const url = new URL(req.url());
      if (url.origin === server.origin && !url.pathname.startsWith("/api/")) requested.push(url.pathname);
    });
    page.on("response", async (res) => {
      if (new URL(res.url()).pathname === "/phone") offered = (await res.request().allHeaders())["accept-encoding"] ?? "";
    });
    await page.goto(link, { waitUntil: "commit" });
    await page.waitForFunction(() => window.__firstScoreboard !== undefined, null, { timeout: 10_000 });
    loads.push(await page.evaluate(() => window.__firstScoreboard));
    // Everything fetched up to the first scoreboard is what the first screen needs.
    files ??= [...new Set(requested)];
    await context.close();
  }

  const agent = new Agent({ keepAlive: true });
  const fetches = [];
  for (let run = 0; run < runs; run++) fetches.push(await fetchTime(agent, server.origin, files, offered));
  agent.destroy();

  const brotli = await bytesSent(server.origin, files, "br");
  const gzip = await bytesSent(server.origin, files, "gzip, deflate");
  const plain = await bytesSent(server.origin, files, "");

  const load = median(loads);
  const fetch = median(fetches);
  console.log(`chromium ${chromium.name()} at ${CHROMIUM}; its Accept-Encoding: "${offered}"`);
  console.log(`files of the first screen: ${files.join(" ")}`);
  console.log(`page bytes per load: ${brotli} B with br, ${gzip} B with gzip, ${plain} B plain   (target with br <= 120000 B)`);
  console.log(
    `first load -> first scoreboard: median ${load.toFixed(1)} ms (${range(loads)}) over ${runs} runs; ` +
      `fetching the same files: median ${fetch.toFixed(1)} ms (${range(fetches)}); ` +
      `${(load / fetch).toFixed(1)}x   (target <= 80 ms, <= 5x)`,
  );
} finally {
  await world.close();
}
