import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, settle, visit } from "../testing/fakes";
import { connectSession, TOKEN_MISSING_DESKTOP, TOKEN_MISSING_DEVICE, tokenFromFragment } from "./connectSession";
import { ApiError } from "./api";
import type { PairingInfo } from "../records";

const pairing: PairingInfo = {
  api_base: "http://127.0.0.1:3210",
  admin_token: "admin-1",
  phone_urls: ["http://192.168.1.20:3210/phone#token=scorer-1"],
  overlay_url: "http://127.0.0.1:3210/overlay#token=overlay-1",
  port: 3210,
};

let fetch: ReturnType<typeof installFetch>;
beforeEach(() => {
  fetch = installFetch();
});
afterEach(() => {
  window.sessionStorage.clear();
  delete window.veltranoNative;
  visit("/");
});

describe("tokenFromFragment", () => {
  it.each([
    ["#token=abc", "abc"],
    ["#token=a%2Bb", "a+b"],
    ["#x=1&token=abc", "abc"],
    ["#token=", ""],
    ["#other=1", ""],
    ["", ""],
    ["token=abc", "abc"],
  ])("%j gives %j", (hash, token) => {
    expect(tokenFromFragment(hash)).toBe(token);
  });
});

describe("connectSession in a browser", () => {
  it("takes the fragment's token, remembers it for the mode and strips the address", async () => {
    visit("/phone?x=1#token=scorer-1");
    const connection = await connectSession("phone");
    expect(connection).toEqual({ base: "http://127.0.0.1:3210", token: "scorer-1", bootstrap: null });
    expect(window.sessionStorage.getItem("zivar-token-phone")).toBe("scorer-1");
    expect(window.location.href).toBe("http://127.0.0.1:3210/phone");
    expect(fetch.calls).toHaveLength(0);
  });

  it("prefers a new link's token over the remembered one", async () => {
    window.sessionStorage.setItem("zivar-token-phone", "old");
    visit("/phone#token=new");
    expect((await connectSession("phone")).token).toBe("new");
    expect(window.sessionStorage.getItem("zivar-token-phone")).toBe("new");
  });

  it("falls back to the token remembered for the same mode only", async () => {
    window.sessionStorage.setItem("zivar-token-overlay", "overlay-1");
    visit("/overlay");
    expect((await connectSession("overlay")).token).toBe("overlay-1");
    visit("/phone");
    await expect(connectSession("phone")).rejects.toThrow(TOKEN_MISSING_DEVICE);
  });

  it.each([
    ["desktop", "/", TOKEN_MISSING_DESKTOP],
    ["phone", "/phone#token=", TOKEN_MISSING_DEVICE],
    ["overlay", "/overlay", TOKEN_MISSING_DEVICE],
  ] as const)("without a token in %s mode it asks for %s", async (mode, path, message) => {
    visit(path);
    await expect(connectSession(mode)).rejects.toThrow(message);
  });

  it("reads the pairing links in desktop mode", async () => {
    visit("/#token=admin-1");
    const connecting = connectSession("desktop");
    await settle();
    const call = fetch.callsTo("/api/admin/config")[0]!;
    expect(call.init.headers).toMatchObject({ Authorization: "Bearer admin-1" });
    call.respond(200, pairing);
    expect(await connecting).toEqual({ base: "http://127.0.0.1:3210", token: "admin-1", bootstrap: pairing });
  });

  it("fails with the server's refusal of the pairing read", async () => {
    visit("/#token=admin-1");
    const connecting = connectSession("desktop");
    await settle();
    fetch.calls[0]!.respond(401, { error: "This link is not valid on this computer." });
    await expect(connecting).rejects.toBeInstanceOf(ApiError);
  });
});

describe("connectSession in the desktop window", () => {
  it("uses the bootstrap answer and never reads the address", async () => {
    const invoke = vi.fn(() => Promise.resolve(pairing));
    window.veltranoNative = { invoke };
    visit("/#token=ignored");
    const connection = await connectSession("desktop");
    expect(invoke).toHaveBeenCalledWith("bootstrap", {});
    expect(connection).toEqual({ base: pairing.api_base, token: "admin-1", bootstrap: pairing });
    expect(window.sessionStorage.getItem("zivar-token-desktop")).toBeNull();
  });

  it("passes bootstrap's UserError on", async () => {
    const failure = {
      title: "Scoring port is already in use",
      message: "Close the other Veltrano window, then try again.",
      details: "os error 98",
    };
    window.veltranoNative = { invoke: () => Promise.reject(failure) };
    await expect(connectSession("desktop")).rejects.toBe(failure);
  });
});
