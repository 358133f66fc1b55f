import { afterEach, describe, expect, it, vi } from "vitest";
import { deviceId, isUuid, newUuid } from "./ids";
import { deviceKey, tokenKey } from "./storage";

afterEach(() => window.sessionStorage.clear());

describe("newUuid", () => {
  it.each([
    [0x00, "00000000-0000-4000-8000-000000000000"],
    [0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"],
    [0xab, "abababab-abab-4bab-abab-abababababab"],
  ])("sets the version and variant bits over random bytes 0x%s", (fill, expected) => {
    vi.spyOn(crypto, "getRandomValues").mockImplementation((array) => {
      (array as Uint8Array).fill(fill);
      return array;
    });
    expect(newUuid()).toBe(expected);
  });

  it("does not rely on crypto.randomUUID, which plain-http pages lack", () => {
    vi.stubGlobal("crypto", { getRandomValues: crypto.getRandomValues.bind(crypto) });
    const ids = new Set(Array.from({ length: 50 }, () => newUuid()));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(isUuid(id)).toBe(true);
  });
});

describe("storage keys", () => {
  it.each([
    ["desktop", "zivar-token-desktop", "zivar-device-desktop"],
    ["phone", "zivar-token-phone", "zivar-device-phone"],
    ["overlay", "zivar-token-overlay", "zivar-device-overlay"],
  ] as const)("%s uses %s and %s", (mode, token, device) => {
    expect(tokenKey(mode)).toBe(token);
    expect(deviceKey(mode)).toBe(device);
  });
});

describe("deviceId", () => {
  it("is made once per mode and kept in the tab's session storage", () => {
    const phone = deviceId("phone");
    expect(isUuid(phone)).toBe(true);
    expect(window.sessionStorage.getItem("zivar-device-phone")).toBe(phone);
    expect(deviceId("phone")).toBe(phone);
    const desktop = deviceId("desktop");
    expect(desktop).not.toBe(phone);
    expect(window.sessionStorage.getItem("zivar-device-desktop")).toBe(desktop);
  });

  it("keeps a stored id across reloads", () => {
    window.sessionStorage.setItem("zivar-device-phone", "0f8fad5b-d9cb-469f-a165-70867728950e");
    expect(deviceId("phone")).toBe("0f8fad5b-d9cb-469f-a165-70867728950e");
  });

  it("replaces a stored value the server would refuse", () => {
    window.sessionStorage.setItem("zivar-device-phone", "not-a-uuid");
    const id = deviceId("phone");
    expect(isUuid(id)).toBe(true);
    expect(window.sessionStorage.getItem("zivar-device-phone")).toBe(id);
  });

  it("still gives an id when storage is unavailable", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(isUuid(deviceId("desktop"))).toBe(true);
  });
});
