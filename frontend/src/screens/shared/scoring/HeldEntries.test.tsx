import { cleanup, render, screen } from "@testing-library/react";
import type { ComponentProps } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { QueuedEntry } from "./entryQueue";
import { HeldEntries } from "./HeldEntries";

afterEach(cleanup);

const s20: QueuedEntry = { kind: "dart", dart: { segment: 20, multiplier: 1 } };
const total: QueuedEntry = { kind: "total", text: "60" };
const noop = () => {};

describe("the notice of presses not sent", () => {
  it.each<[string, ComponentProps<typeof HeldEntries>, string, boolean]>([
    [
      "held for the turns to come",
      { held: [total, s20], canSend: true, onSend: noop, onClear: noop },
      "Not sent: 60, S20.",
      true,
    ],
    [
      "left from a won leg",
      { held: [total], over: "leg", onClear: noop },
      "Not sent, from the finished leg: 60.",
      false,
    ],
    [
      "of a turn another device recorded",
      { held: [s20, s20], over: { side: "Ann", recorded: true }, onClear: noop },
      "Not sent, from Ann’s recorded turn: S20, S20.",
      false,
    ],
    [
      "of a visit another side throws now",
      { held: [s20], over: { side: "Ann", recorded: false }, onClear: noop },
      "Not sent, from Ann’s turn: S20.",
      false,
    ],
  ])("names presses %s, and offers Send only for those that may go", (_name, props, text, send) => {
    render(<HeldEntries {...props} />);
    expect(screen.getByRole("status").firstChild?.textContent).toBe(text);
    expect(screen.queryByRole("button", { name: "Send" }) !== null).toBe(send);
    expect(screen.getByRole("button", { name: "Clear" })).toBeDefined();
  });
});
