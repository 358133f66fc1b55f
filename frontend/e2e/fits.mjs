// Whether texts fit the boxes that hold them, as the page lays them out.

/**
 * The texts inside `locator` that run out of a box holding them or past the
 * screen's sides, each named with where: a text wider than its line, one
 * clipped by a box that hides what it cannot hold, one that spills past its
 * box. A text its own box cuts with "…", the whole text its hover text, fits
 * (what shows is the box); so does one in a box that scrolls sideways on
 * purpose, which none of these screens has.
 */
export function textsOutOfBox(locator) {
  return locator.evaluate((root) => {
    const faults = [];
    const screen = document.documentElement.clientWidth;
    const round = (value) => Math.round(value);
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      const text = node.data.trim();
      const parent = node.parentElement;
      if (text === "" || parent === null || parent.closest(".visually-hidden") !== null) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const rects = [...range.getClientRects()].filter((rect) => rect.width > 0);
      if (rects.length === 0) continue;
      let left = Math.min(...rects.map((rect) => rect.left));
      let right = Math.max(...rects.map((rect) => rect.right));
      const named = `“${text.slice(0, 40)}”`;
      let fault = null;
      for (let box = parent; box !== null && fault === null; box = box.parentElement) {
        const style = getComputedStyle(box);
        // An inline box is as wide as its text; a box of its own lays it out.
        if (style.display === "inline" || style.display === "contents") {
          if (box === root) break;
          continue;
        }
        const outer = box.getBoundingClientRect();
        const inner = {
          left: outer.left + parseFloat(style.borderLeftWidth),
          right: outer.right - parseFloat(style.borderRightWidth),
        };
        if (left < inner.left - 0.5 || right > inner.right + 0.5) {
          const hover = box.closest("[title]")?.getAttribute("title") ?? "";
          const cut = style.textOverflow === "ellipsis" && style.overflowX !== "visible";
          if (cut && hover.includes(text)) {
            left = Math.max(left, inner.left);
            right = Math.min(right, inner.right);
          } else {
            const what = `${box.tagName.toLowerCase()}${box.className === "" ? "" : `.${String(box.className).replaceAll(" ", ".")}`}`;
            fault = `${named} at ${round(left)}–${round(right)} runs out of ${what} at ${round(inner.left)}–${round(inner.right)}${cut ? " (cut with “…” but without its whole text as hover text)" : ""}`;
          }
        }
        if (box === root) break;
      }
      if (fault === null && (left < -0.5 || right > screen + 0.5)) {
        fault = `${named} at ${round(left)}–${round(right)} runs past the screen's 0–${screen}`;
      }
      if (fault !== null) faults.push(fault);
    }
    return faults;
  });
}

/** Whether the page reaches past the screen's sides: its width beyond the screen's, or nothing. */
export function pageWiderThanScreen(page) {
  return page.evaluate(() => {
    const { scrollWidth, clientWidth } = document.documentElement;
    return scrollWidth > clientWidth ? `the page is ${scrollWidth} px wide on a ${clientWidth}-px screen` : null;
  });
}

/** Where a box lies on the screen, as "top–bottom × left–right" in whole pixels. */
export const boxAt = (box) =>
  `${Math.round(box.top)}–${Math.round(box.bottom)} × ${Math.round(box.left)}–${Math.round(box.right)}`;

/** Whether two boxes share more than half a pixel each way. */
export const overlaps = (a, b) =>
  Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5 &&
  Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5;

/** Where `now`'s keys moved from `before`'s (more than a pixel), as lines. */
export function keysMoved(before, now) {
  if (now.length !== before.length) return [`${before.length} keys became ${now.length}`];
  return now.flatMap((key, i) => {
    const was = before[i];
    const off = ["top", "bottom", "left", "right"].some((side) => Math.abs(key[side] - was[side]) > 1);
    return off ? [`${key.name} moved from ${boxAt(was)} to ${boxAt(key)}`] : [];
  });
}
