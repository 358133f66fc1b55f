import { cleanup, render, screen } from "@testing-library/react";
import type { ComponentProps } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { QueuedEntry } from "./entryQueue";
import { HeldEntries } from "./HeldEntries";

afterEach(cleanup);

const s20: QueuedEntry = { kind: "dart", dart: { segment: 20, multiplier: 1 } };
const total: QueuedEntry = { kind: "total", text: "60" };
const bust: QueuedEntry = { kind: "bust" };
const noop = () => {};

describe("the notice of presses not sent", () => {
  it.each<[string, ComponentProps<typeof HeldEntries>, string, boolean]>([
    [
      "held for the turns to come, each with its side",
      {
        runs: [
          { side: "Ann", entries: [total, bust] },
          { side: "Bob", entries: [s20] },
        ],
        canSend: true,
        onSend: noop,
        onClear: noop,
      },
      "Not sent: Ann’s 60, bust; Bob’s S20.",
      true,
    ],
    [
      "that may already have been recorded: applied, undone elsewhere, and never answered",
      { runs: [{ side: "Ann", doubt: true, entries: [s20] }], canSend: true, onSend: noop, onClear: noop },
      "Not confirmed, may already have been recorded: Ann’s S20.",
      true,
    ],
    [
      "some of which may already have been recorded",
      {
        runs: [
          { side: "Ann", doubt: true, entries: [s20] },
          { side: "Ann", entries: [total] },
        ],
        canSend: true,
        onSend: noop,
        onClear: noop,
      },
      "Not sent: Ann’s S20 (may already have been recorded); Ann’s 60.",
      true,
    ],
    [
      "held for a turn that has not come",
      { runs: [{ side: "Bob", entries: [total] }], canSend: false, waitsFor: "Bob", onSend: noop, onClear: noop },
      "Not sent: Bob’s 60. Send waits for Bob’s turn.",
      true,
    ],
    [
      "left from a won leg",
      { runs: [{ side: "Ann", entries: [total] }], over: "leg", onClear: noop },
      "Not sent, from the finished leg: Ann’s 60.",
      false,
    ],
    [
      "of a recorded turn, that may already have been recorded with it",
      {
        runs: [{ side: null, doubt: true, entries: [s20] }],
        over: { side: "Ann", recorded: true },
        onClear: noop,
      },
      "Not confirmed, may already have been recorded, from Ann’s recorded turn: S20.",
      false,
    ],
    [
      "of a turn another device recorded",
      { runs: [{ side: null, entries: [s20, s20] }], over: { side: "Ann", recorded: true }, onClear: noop },
      "Not sent, from Ann’s recorded turn: S20, S20.",
      false,
    ],
    [
      "of a visit another side throws now",
      { runs: [{ side: null, entries: [s20] }], over: { side: "Ann", recorded: false }, onClear: noop },
      "Not sent, from Ann’s turn: S20.",
      false,
    ],
    [
      "made for an undo that was refused",
      { runs: [{ side: null, entries: [s20] }], over: "undone", onClear: noop },
      "Not sent, the undo they were for was refused: S20.",
      false,
    ],
  ])("names presses %s, and offers Send only for those that may go", (_name, props, text, send) => {
    render(<HeldEntries {...props} />);
    expect(screen.getByRole("status").firstChild?.textContent).toBe(text);
    expect(screen.queryByRole("button", { name: "Send" }) !== null).toBe(send);
    expect(screen.getByRole("button", { name: "Clear" })).toBeDefined();
  });
});
