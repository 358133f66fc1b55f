// What the layout tests ask of words on screen.

/**
 * The words inside `locator` that the layout split over two lines, but for
 * the text held directly by the elements `skip` matches: each word's range
 * gives one rectangle per line it lies on.
 */
export function brokenWords(locator, skip = "") {
  return locator.evaluate((root, skipSelector) => {
    const broken = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      if (skipSelector !== "" && node.parentElement?.matches(skipSelector)) continue;
      for (const match of node.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (lines.size > 1) broken.push(match[0]);
      }
    }
    return broken;
  }, skip);
}

/**
 * The elements inside `locator` whose text is cut (wider than its box) and
 * that do not carry a hover text holding the whole of it, named by their text.
 */
export function cutWithoutHoverText(locator) {
  return locator.evaluate((root) => {
    const found = [];
    for (const element of root.querySelectorAll("*")) {
      if (element.getClientRects().length === 0 || element.scrollWidth <= element.clientWidth + 1) continue;
      if (getComputedStyle(element).textOverflow !== "ellipsis") continue;
      const text = (element.textContent ?? "").trim();
      const hover = element.closest("[title]")?.getAttribute("title") ?? "";
      if (!hover.includes(text)) found.push(text);
    }
    return found;
  });
}
