import { useEffect, useLayoutEffect } from "react";

/**
 * Tells the stylesheet, on the page's root, where the pieces a phone's
 * scoring layout pins at the screen's top lie once pinned, so that they
 * stack without a gap: `--pin-heading` under the header, `--pin-scores`
 * under the screen's heading. Their heights
 * follow the fonts, the focused layout and the screen's size, so they are
 * measured after every render of the shell and on every resize.
 */
export function usePinnedTop(on: boolean): void {
  useLayoutEffect(() => {
    if (on) pin();
  });
  useEffect(() => {
    if (!on) return;
    window.addEventListener("resize", pin);
    return () => window.removeEventListener("resize", pin);
  }, [on]);
}

function pin(): void {
  const height = (selector: string) => document.querySelector(selector)?.getBoundingClientRect().height ?? 0;
  const header = height(".app-shell .app-header");
  const heading = header + height(".app-shell .screen-heading");
  const root = document.documentElement.style;
  root.setProperty("--pin-heading", `${header}px`);
  root.setProperty("--pin-scores", `${heading}px`);
}
