// @vitest-environment node
import { describe, expect, it } from "vitest";
import { clientName, pageMode, type PageMode } from "./mode";

describe("pageMode", () => {
  const cases: Array<[string, PageMode]> = [
    ["/phone", "phone"],
    ["/overlay", "overlay"],
    ["/", "desktop"],
    ["/index.html", "desktop"],
    ["/phone/", "desktop"],
    ["/overlay/", "desktop"],
    ["/Phone", "desktop"],
    ["/phone/extra", "desktop"],
    ["", "desktop"],
  ];
  it.each(cases)("%j is %s", (path, mode) => {
    expect(pageMode(path)).toBe(mode);
  });
});

describe("clientName", () => {
  it.each([
    ["phone", "Phone scorer"],
    ["desktop", "Desktop scorer"],
    ["overlay", "Desktop scorer"],
  ] as const)("%s sends %s", (mode, name) => {
    expect(clientName(mode)).toBe(name);
  });
});
