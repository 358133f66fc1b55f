import { createContext, useContext, useEffect, useRef, useState, type ComponentType } from "react";

/**
 * Whether the page's event stream is live. A screen whose code could not be
 * fetched tries again when it comes back: the server that serves the code
 * is the one the stream talks to.
 */
export const StreamLive = createContext(true);

interface FirstUseOptions {
  /** Show nothing on a failed load (the overlay is on air); it still loads again when the stream is back. */
  quiet?: boolean;
}

/**
 * A component whose module is fetched the first time it is shown. A failed
 * fetch (the server restarting, a phone's Wi-Fi dropping) shows, in the
 * component's place only, that `name` could not be loaded with a "Try again",
 * and is tried again by itself once the event stream is live again; the rest
 * of the page keeps working.
 */
export function onFirstUse<P extends object>(
  name: string,
  load: () => Promise<ComponentType<P>>,
  { quiet = false }: FirstUseOptions = {},
): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  // One fetch at a time, shared by every place the component is shown; a
  // failed one is forgotten so that the next attempt fetches again.
  const fetchModule = (): Promise<ComponentType<P>> => {
    watchStylesheets();
    loading ??= restoreFailedStylesheets()
      .then(load)
      .then(
        (component) => (loaded = component),
        (failure: unknown) => {
          loading = null;
          throw failure;
        },
      );
    return loading;
  };

  function FirstUse(props: P) {
    const live = useContext(StreamLive);
    const [component, setComponent] = useState(() => loaded);
    const [failed, setFailed] = useState(false);
    const [attempt, setAttempt] = useState(0);

    useEffect(() => {
      if (component !== null) return;
      let current = true;
      fetchModule().then(
        (found) => {
          if (current) setComponent(() => found);
        },
        () => {
          if (current) setFailed(true);
        },
      );
      return () => {
        current = false;
      };
    }, [component, attempt]);

    const retry = () => {
      setFailed(false);
      setAttempt((count) => count + 1);
    };

    // The stream coming back means the server is reachable again.
    const wasLive = useRef(live);
    useEffect(() => {
      const back = live && !wasLive.current;
      wasLive.current = live;
      if (back && failed) retry();
    }, [live, failed]);

    if (component !== null) {
      const Loaded = component;
      return <Loaded {...props} />;
    }
    if (!failed || quiet) return null;
    return (
      <div className="alert error inline banner" role="alert">
        <span>{`${name} could not be loaded.`}</span>
        <button type="button" className="button secondary compact" onClick={retry}>
          Try again
        </button>
      </div>
    );
  }
  FirstUse.displayName = `OnFirstUse(${name})`;
  return FirstUse;
}

let watchingStylesheets = false;
const failedStylesheets = new Set<string>();

/**
 * The bundler's loader adds a module's stylesheet link before importing the
 * module, but only the first time it is asked for it: once that link has
 * failed, a later attempt would bring the code without its styles. Failed
 * links are therefore noted (and removed), and added afresh before the next
 * attempt.
 */
function watchStylesheets(): void {
  if (watchingStylesheets || typeof document === "undefined") return;
  watchingStylesheets = true;
  document.addEventListener(
    "error",
    (event) => {
      const target = event.target;
      if (!(target instanceof HTMLLinkElement) || target.rel !== "stylesheet") return;
      failedStylesheets.add(target.href);
      target.remove();
    },
    true,
  );
}

function restoreFailedStylesheets(): Promise<void> {
  const added = [...failedStylesheets].map(
    (href) =>
      new Promise<void>((resolve, reject) => {
        failedStylesheets.delete(href);
        const link = document.createElement("link");
        link.rel = "stylesheet";
        link.crossOrigin = "";
        link.href = href;
        // A failure is noted again by the watcher above.
        link.addEventListener("load", () => resolve());
        link.addEventListener("error", () => reject(new Error(`Unable to load ${href}`)));
        document.head.appendChild(link);
      }),
  );
  return Promise.all(added).then(() => undefined);
}
