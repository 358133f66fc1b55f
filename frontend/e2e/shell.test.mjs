// The served page, start-up states, phone pairing, scoring control, pairing
// reset and a server restart, in real Chromium against the real server.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, test } from "node:test";
import { cspViolations, focusedControl, PHONE_VIEWPORT, screenshot, World } from "./harness.mjs";

/** The headers of every answer, with the policy allowing the inline scripts of `html` by their digests. */
function securityHeaders(html) {
  const digests = [...html.matchAll(/<script>([^]*?)<\/script>/g)].map(
    ([, text]) => ` 'sha256-${createHash("sha256").update(text).digest("base64")}'`,
  );
  return {
    "cache-control": "no-store",
    "referrer-policy": "no-referrer",
    "x-content-type-options": "nosniff",
    "content-security-policy": `default-src 'self'; script-src 'self'${digests.join("")}; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'`,
  };
}

let world;
before(async () => {
  world = await World.open();
});
after(async () => {
  await world?.close();
});

function connection(page, text) {
  return page.getByRole("status").filter({ hasText: text });
}

test("the page and its files are served with the fixed headers and load without a policy violation", async () => {
  const page = await world.desktop();
  const responses = new Map();
  page.on("response", (response) => responses.set(new URL(response.url()).pathname, response));
  await page.reload();
  await connection(page, "Connected").waitFor();

  const shell = responses.get("/");
  assert.ok(shell, "the page shell was loaded");
  assert.equal(shell.status(), 200);
  const html = await shell.text();
  // The page's first recovery is its one inline script, allowed by its digest.
  assert.equal([...html.matchAll(/<script>/g)].length, 1);
  const headers = securityHeaders(html);
  assert.match(headers["content-security-policy"], /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; /);
  const files = ["/", ...[...html.matchAll(/(?:src|href)="(\/[^"]+)"/g)].map((m) => m[1])];
  assert.ok(files.includes("/mark.svg"));
  assert.ok(files.some((f) => f.endsWith(".js")) && files.some((f) => f.endsWith(".css")));
  const types = { "/": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
  for (const path of files) {
    // Fetched again outside the page, so every file is checked whatever the browser cached.
    const response = await fetch(world.origin + path, { signal: AbortSignal.timeout(10_000) });
    assert.equal(response.status, 200, path);
    const type = path === "/" ? types["/"] : types[path.slice(path.lastIndexOf("."))];
    assert.equal(response.headers.get("content-type"), type, path);
    for (const [name, value] of Object.entries(headers))
      assert.equal(response.headers.get(name), value, `${path} ${name}`);
    for (const name of ["etag", "last-modified"]) assert.equal(response.headers.get(name), null, `${path} ${name}`);
    // Node offers gzip and brotli, and gets one of them (fetch decodes it).
    assert.match(response.headers.get("content-encoding") ?? "", /^(br|gzip)$/, `${path} content-encoding`);
    assert.match(response.headers.get("vary") ?? "", /^Accept-Encoding, /, `${path} vary`);
  }
  // Chromium offers brotli to the page's origin and is sent the held copy.
  assert.equal((await shell.allHeaders())["content-encoding"], "br");
  const missing = await fetch(`${world.origin}/api/nothing`, { signal: AbortSignal.timeout(10_000) });
  assert.equal(missing.status, 404);
  assert.match(await missing.text(), /^Not found\./);

  const phone = await world.phone();
  for (const p of [page, phone]) {
    assert.deepEqual(await cspViolations(p), []);
    assert.deepEqual(p.errors, []);
    assert.deepEqual(p.context().blocked, []);
  }
});

test("start-up states of the desktop and of a phone", async () => {
  const desktop = await world.desktop();
  await desktop.getByRole("heading", { name: "Home" }).waitFor();
  assert.equal(await desktop.getByRole("button", { name: "Match", exact: true }).isDisabled(), true);
  await screenshot(desktop, "desktop-home");

  // A phone page without a pairing token cannot connect.
  const unpaired = await world.page({ viewport: PHONE_VIEWPORT });
  await unpaired.goto(`${world.origin}/phone`);
  await unpaired.getByText("Scan the QR code in the desktop app to connect this device.").waitFor();
  await unpaired.getByRole("heading", { name: "Cannot connect to the match" }).waitFor();
  await connection(unpaired, "Disconnected").waitFor();
  await screenshot(unpaired, "phone-unpaired");

  const phone = await world.phone();
  await phone.getByText("Waiting for a match").waitFor();
  await screenshot(phone, "phone-waiting");

  // A desktop page in a plain browser without a token says how to open it.
  const plain = await world.page();
  await plain.goto(`${world.origin}/`);
  await plain
    .getByText("Open Veltrano on your desktop, or use the desktop preview link printed by the local server.")
    .waitFor();
});

test("a phone pairs through its link: the token leaves the address bar and survives a reload", async () => {
  const token = await world.server.scorerToken();
  const phone = await world.page({ viewport: PHONE_VIEWPORT });
  await phone.goto(`${world.origin}/phone#token=${token}`);
  await connection(phone, "Connected").waitFor();
  assert.equal(phone.url(), `${world.origin}/phone`);
  assert.equal(await phone.evaluate(() => sessionStorage.getItem("zivar-token-phone")), token);
  await phone.reload();
  await connection(phone, "Connected").waitFor();
  assert.equal(phone.url(), `${world.origin}/phone`);
  assert.deepEqual(phone.context().blocked, []);
});

test("scoring control is handed between the desktop and a phone", async () => {
  await world.server.startMatch("Ann", "Bob");
  const desktop = await world.desktop();
  const phone = await world.phone();
  const desktopControl = desktop.getByRole("region", { name: "Scoring control" });
  const phoneControl = phone.getByRole("region", { name: "Scoring control" });
  // The desk that started the match holds control; this desktop takes it over.
  await phoneControl.getByText("Test desk has control").waitFor();
  await desktopControl.getByRole("button", { name: "Take over scoring" }).click();
  await desktopControl.getByText("Scoring on this device").waitFor();
  await phoneControl.getByText("Desktop scorer has control").waitFor();
  assert.equal(await phoneControl.getByRole("button", { name: "Score on this device" }).isDisabled(), true);
  await phoneControl.getByText("Release scoring control on the desktop to use this phone.").waitFor();
  assert.equal(await phone.getByRole("button", { name: "Record bust" }).isDisabled(), true);
  await desktop.getByRole("button", { name: "Record bust" }).and(desktop.locator(":enabled")).waitFor();

  await desktopControl.getByRole("button", { name: "Release scoring control" }).click();
  await phoneControl.getByText("Scoring available").waitFor();
  await phoneControl.getByRole("button", { name: "Score on this device" }).click();
  await phoneControl.getByText("Scoring on this device").waitFor();
  await desktopControl.getByText("Phone scorer has control").waitFor();
  await screenshot(phone, "phone-match-control");
  await screenshot(desktop, "desktop-match-phone-control");
  await phone.getByRole("button", { name: "Record bust" }).and(phone.locator(":enabled")).waitFor();
  assert.equal(await desktop.getByRole("button", { name: "Record bust" }).isDisabled(), true);

  // The desktop can always take control back.
  await desktopControl.getByRole("button", { name: "Take over scoring" }).click();
  await desktopControl.getByText("Scoring on this device").waitFor();
  await phoneControl.getByText("Desktop scorer has control").waitFor();
  assert.equal(await phone.getByRole("button", { name: "Record bust" }).isDisabled(), true);
});

test("the server stopping shows the connection lost state, and a restart recovers", async () => {
  const desktop = await world.desktop();
  const phone = await world.phone();
  const port = world.server.port;
  await world.server.stop();
  for (const page of [desktop, phone]) {
    await page.getByText("Connection lost. Scores are paused. Reconnecting automatically.").waitFor();
  }
  await screenshot(desktop, "desktop-connection-lost");
  await screenshot(phone, "phone-connection-lost");
  await world.server.start(port);
  for (const page of [desktop, phone]) {
    await connection(page, "Connected").waitFor({ timeout: 20_000 });
    await page.getByText("Connection lost.").waitFor({ state: "detached" });
  }
});

test("the pairing reset's question takes the keyboard and gives it back to its button when it closes", async () => {
  const desktop = await world.desktop();
  await desktop.getByRole("button", { name: "Connect phone" }).click();
  const dialog = desktop.getByRole("dialog", { name: "Connect phone" });
  const reset = dialog.getByRole("button", { name: "Reset phone pairings" });
  const question = dialog.getByRole("alertdialog", { name: "Disconnect all phones?" });
  // Cancel with the keyboard alone: the focus neither stays on a button the
  // question hides behind nor drops to the page when it goes.
  await reset.focus();
  await desktop.keyboard.press("Enter");
  await question.waitFor();
  assert.equal(await focusedControl(desktop), "Cancel");
  await desktop.keyboard.press("Enter");
  await question.waitFor({ state: "detached" });
  assert.equal(await focusedControl(desktop), "Reset phone pairings");
  // And after the reset itself, once its button takes keys again.
  await desktop.keyboard.press("Enter");
  await desktop.keyboard.press("Tab");
  assert.equal(await focusedControl(desktop), "Disconnect phones");
  await desktop.keyboard.press("Enter");
  await dialog.getByText("Phone pairings reset. Scan the new QR code to reconnect.").waitFor();
  await reset.and(desktop.locator(":focus")).waitFor();
  await desktop.close();
});

test("resetting the pairing disconnects the phone for good", async () => {
  const desktop = await world.desktop();
  const phone = await world.phone();
  await desktop.getByRole("button", { name: "Connect phone" }).click();
  const dialog = desktop.getByRole("dialog", { name: "Connect phone" });
  await dialog
    .getByText("Connect your phone to the same Wi-Fi as this laptop, then scan the code with its camera.")
    .waitFor();
  const config = await world.server.api("/api/admin/config");
  if (config.phone_urls.length === 0) {
    await dialog.getByText("No local network found.").waitFor();
  } else {
    await dialog.getByRole("button", { name: "Open scoring page" }).waitFor();
  }
  await screenshot(desktop, "desktop-connect-phone");

  await dialog.getByRole("button", { name: "Reset phone pairings" }).click();
  await dialog.getByText("Disconnect all phones?").waitFor();
  await dialog.getByRole("button", { name: "Disconnect phones" }).click();
  await dialog.getByText("Phone pairings reset. Scan the new QR code to reconnect.").waitFor();

  await phone.getByText("Phone pairing has been reset").waitFor();
  await phone.getByText("Scan the new QR code in the desktop app to reconnect this phone.").waitFor();
  await screenshot(phone, "phone-pairing-reset");
  await phone.reload();
  await phone.getByText("Scan the QR code in the desktop app to connect this device.").waitFor();
  assert.equal(await phone.evaluate(() => sessionStorage.getItem("zivar-token-phone")), null);

  // The new token pairs again.
  const again = await world.phone();
  await connection(again, "Connected").waitFor();
});
