import { useCallback, useEffect, useRef, useState } from "react";

export const FULLSCREEN_UNAVAILABLE = "Browser full screen is unavailable. The focused scoring layout is still active.";
export const FULLSCREEN_STUCK = "Use your browser’s Back or Escape control to leave full screen.";

export interface Fullscreen {
  /** The phone's focused scoring layout is on. */
  active: boolean;
  /** A change is in progress; further toggles are ignored. */
  busy: boolean;
  notice: string;
  toggle(): void;
}

/**
 * The phone's focused scoring layout, with browser full screen where the
 * browser allows it. The layout works without it: a refused full screen
 * only leaves a notice.
 */
export function useFullscreen(): Fullscreen {
  const [active, setActive] = useState(false);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState("");
  const changing = useRef(false);
  const enteredByPage = useRef(false);

  // Back or Escape leaves browser full screen without asking the page.
  useEffect(() => {
    const onChange = () => {
      if (document.fullscreenElement == null && enteredByPage.current && !changing.current) {
        enteredByPage.current = false;
        setActive(false);
        setNotice("");
      }
    };
    document.addEventListener("fullscreenchange", onChange);
    return () => document.removeEventListener("fullscreenchange", onChange);
  }, []);

  const toggle = useCallback(() => {
    if (changing.current) return;
    changing.current = true;
    setBusy(true);
    setNotice("");
    const finish = () => {
      changing.current = false;
      setBusy(false);
    };
    if (!active) {
      setActive(true);
      const root = document.documentElement;
      if (!document.fullscreenEnabled || typeof root.requestFullscreen !== "function") {
        setNotice(FULLSCREEN_UNAVAILABLE);
        finish();
        return;
      }
      root.requestFullscreen({ navigationUI: "hide" }).then(
        () => {
          enteredByPage.current = true;
          finish();
        },
        () => {
          setNotice(FULLSCREEN_UNAVAILABLE);
          finish();
        },
      );
      return;
    }
    if (document.fullscreenElement == null) {
      enteredByPage.current = false;
      setActive(false);
      finish();
      return;
    }
    document.exitFullscreen().then(
      () => {
        enteredByPage.current = false;
        setActive(false);
        finish();
      },
      () => {
        setNotice(FULLSCREEN_STUCK);
        finish();
      },
    );
  }, [active]);

  return { active, busy, notice, toggle };
}
