// @vitest-environment node
import { describe, expect, it } from "vitest";
import { ApiError } from "./api";
import { normaliseError, type StartupError } from "./errors";

describe("normaliseError", () => {
  // prettier-ignore
  const cases: Array<[string, unknown, StartupError]> = [
    [
      "bootstrap's UserError keeps its three parts",
      { title: "Cannot open the saved match", message: "Close any other app.", details: "C:\\m.sqlite\nlocked" },
      { title: "Cannot open the saved match", message: "Close any other app.", details: "C:\\m.sqlite\nlocked" },
    ],
    ["a title and message without details", { title: "T", message: "M" }, { title: "T", message: "M" }],
    ["an Error", new Error("Scan the QR code."), { title: "Cannot connect to the match", message: "Scan the QR code." }],
    ["an ApiError", new ApiError("Refused.", 401), { title: "Cannot connect to the match", message: "Refused." }],
    ["a plain sentence", "Command bootstrap not found", { title: "Cannot connect to the match", message: "Command bootstrap not found" }],
    ["an object with only a message", { message: "Lost." }, { title: "Cannot connect to the match", message: "Lost." }],
  ];
  it.each(cases)("%s", (_name, value, expected) => {
    expect(normaliseError(value)).toEqual(expected);
  });
});
