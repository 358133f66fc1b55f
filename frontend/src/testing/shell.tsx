// The whole page as the shell renders it, against a fake server: the event
// stream and fetch are fakes the test answers, the page is opened from its
// pairing link.

import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach } from "vitest";
import type { PairingInfo, Snapshot } from "../records";
import { App } from "../shell/App";
import { FakeEventSource, installEventSource, installFetch, settle, visit } from "./fakes";

export const PAIRING: PairingInfo = {
  api_base: "http://127.0.0.1:3210",
  admin_token: "admin-1",
  phone_urls: ["http://10.0.0.7:3210/phone#token=scorer-1", "http://192.168.1.20:3210/phone#token=scorer-1"],
  overlay_url: "http://127.0.0.1:3210/overlay#token=overlay-1",
  port: 3210,
};

export type FakeServer = ReturnType<typeof installFetch>;

/**
 * Installs the fakes before each test and clears the page and its storage
 * after it. Read `.fetch` inside a test: it is replaced for every test.
 */
export function installShellHarness(): { readonly fetch: FakeServer } {
  const harness = { fetch: null as unknown as FakeServer };
  beforeAll(async () => {
    // The screens the shell fetches when first opened are loaded once here,
    // as a page that had opened them before would hold them: each then
    // appears within one flush instead of after a module load of its own.
    await Promise.all([
      import("../screens/broadcast/BroadcastScreen"),
      import("../screens/fixture/FixtureSetup"),
      import("../screens/history/HistoryScreen"),
      import("../screens/setup/MatchSetup"),
      import("../screens/broadcast/OverlayOutput"),
      import("../screens/pairing/PairingPanel"),
      import("../screens/shared/card/FixtureCard"),
    ]);
  });
  beforeEach(() => {
    installEventSource();
    harness.fetch = installFetch();
  });
  afterEach(() => {
    cleanup();
    window.sessionStorage.clear();
    window.localStorage.clear();
    delete window.veltranoNative;
    visit("/");
  });
  return harness;
}

/** Lets React and every settled promise catch up. */
export async function flush(): Promise<void> {
  await act(async () => {
    await settle();
  });
}

/** Delivers a snapshot on the event stream. */
export async function deliver(s: Snapshot): Promise<void> {
  await act(async () => {
    FakeEventSource.latest().emit("state", JSON.stringify(s));
    await settle();
  });
}

/** A desktop page in a browser, opened from the server's desktop link. */
export async function openDesktop(fetch: FakeServer, s: Snapshot, pairing: PairingInfo = PAIRING): Promise<void> {
  visit("/#token=admin-1");
  render(<App mode="desktop" />);
  await flush();
  fetch.callsTo("/api/admin/config")[0]!.respond(200, pairing);
  await flush();
  await deliver(s);
}

/** A phone page opened from its pairing link. */
export async function openPhone(s: Snapshot): Promise<void> {
  visit("/phone#token=scorer-1");
  render(<App mode="phone" />);
  await flush();
  await deliver(s);
}

export function button(name: string | RegExp): HTMLButtonElement {
  return screen.getByRole("button", { name }) as HTMLButtonElement;
}
