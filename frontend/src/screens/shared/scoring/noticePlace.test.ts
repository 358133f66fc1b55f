import { describe, expect, it } from "vitest";
import { freeSpans, noticeSpan, type Screen } from "./noticePlace";

// A 640-px screen with 4 px kept at each end; the keys from 300 to 600.
const keys = (top: number, bottom: number): Screen => ({ height: 640, margin: 4, blocked: [{ top, bottom }] });

describe("freeSpans", () => {
  it.each<[string, Screen, { top: number; bottom: number }[]]>([
    ["nothing blocked", { height: 640, margin: 4, blocked: [] }, [{ top: 4, bottom: 636 }]],
    [
      "keys in the middle",
      keys(300, 600),
      [
        { top: 4, bottom: 300 },
        { top: 600, bottom: 636 },
      ],
    ],
    ["keys above the screen", keys(-400, -10), [{ top: 4, bottom: 636 }]],
    ["keys below the screen", keys(700, 1000), [{ top: 4, bottom: 636 }]],
    ["keys over the whole screen", keys(-50, 700), []],
    [
      "overlapping and unsorted blocks",
      {
        height: 640,
        margin: 4,
        blocked: [
          { top: 500, bottom: 560 },
          { top: 100, bottom: 200 },
          { top: 150, bottom: 250 },
        ],
      },
      [
        { top: 4, bottom: 100 },
        { top: 250, bottom: 500 },
        { top: 560, bottom: 636 },
      ],
    ],
  ])("%s", (_, screen, free) => {
    expect(freeSpans(screen)).toEqual(free);
  });
});

describe("noticeSpan", () => {
  it.each<[string, number, Screen, "top" | "bottom", ReturnType<typeof noticeSpan>]>([
    ["above the keys, from the top", 120, keys(300, 600), "top", { span: { top: 4, bottom: 124 }, whole: true }],
    [
      "below the keys when the top has no room",
      120,
      keys(-100, 300),
      "top",
      { span: { top: 300, bottom: 420 }, whole: true },
    ],
    [
      "above the keys when the foot has no room, from the foot",
      30,
      keys(300, 620),
      "bottom",
      { span: { top: 270, bottom: 300 }, whole: true },
    ],
    ["at the foot, from the foot", 30, keys(4, 300), "bottom", { span: { top: 606, bottom: 636 }, whole: true }],
    [
      "the largest band when none holds them",
      200,
      keys(150, 520),
      "top",
      { span: { top: 4, bottom: 150 }, whole: false },
    ],
    ["nowhere when the keys fill the screen", 20, keys(0, 640), "top", null],
    [
      "clear of the names where a band holds them",
      120,
      { ...keys(300, 600), avoided: [{ top: 0, bottom: 40 }] },
      "top",
      { span: { top: 40, bottom: 160 }, whole: true },
    ],
    // The header's button to 40 and the names from 100 to 120: no band clear of both holds 120.
    [
      "over the fewest of what is avoided where no band clear of it holds them",
      120,
      {
        ...keys(200, 636),
        avoided: [
          { top: 0, bottom: 40 },
          { top: 100, bottom: 120 },
        ],
      },
      "top",
      { span: { top: 40, bottom: 160 }, whole: true },
    ],
    [
      "over what is avoided, from the foot",
      100,
      {
        ...keys(4, 500),
        avoided: [
          { top: 560, bottom: 600 },
          { top: 610, bottom: 630 },
        ],
      },
      "bottom",
      { span: { top: 510, bottom: 610 }, whole: true },
    ],
    [
      "never over a key, however much is avoided elsewhere",
      150,
      { ...keys(150, 520), avoided: [{ top: 4, bottom: 150 }] },
      "top",
      { span: { top: 4, bottom: 150 }, whole: false },
    ],
  ])("%s", (_, need, screen, from, place) => {
    expect(noticeSpan(need, screen, from)).toEqual(place);
  });
});
