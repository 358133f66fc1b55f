import { describe, expect, it } from "vitest";
import { freeSpans, noticeSpan, scrollForRoom, type Screen } from "./noticePlace";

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
  ])("%s", (_, need, screen, from, place) => {
    expect(noticeSpan(need, screen, from)).toEqual(place);
  });
});

describe("scrollForRoom", () => {
  it.each<[string, number, Screen, number, number, number]>([
    ["no scroll where they fit", 120, keys(300, 600), 500, 500, 0],
    ["no scroll with nothing to avoid", 120, { height: 640, margin: 4, blocked: [] }, 500, 500, 0],
    // 100 px above, 36 below: 20 more up, or 84 more down.
    ["up, the shorter way", 120, keys(104, 600), 500, 500, -20],
    ["down when the page cannot go up far enough", 120, keys(104, 600), 10, 500, 84],
    ["down, the shorter way", 120, keys(40, 540), 500, 500, 24],
    ["no scroll when neither way gives the room", 120, keys(104, 600), 10, 50, 0],
  ])("%s", (_, need, screen, up, down, by) => {
    expect(scrollForRoom(need, screen, up, down)).toBe(by);
  });

  it("gives room that noticeSpan then finds", () => {
    const screen = keys(104, 600);
    const by = scrollForRoom(120, screen, 500, 500);
    const moved = {
      ...screen,
      blocked: screen.blocked.map((span) => ({ top: span.top - by, bottom: span.bottom - by })),
    };
    expect(noticeSpan(120, moved, "top")?.whole).toBe(true);
  });
});
