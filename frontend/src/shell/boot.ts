// The page's first recovery. When the entry module (or a file it imports)
// cannot be fetched, no code of the page runs to say so; and a script file of
// its own would fail in the same moment, as all of them do when a phone's
// Wi-Fi drops while the pairing link opens. So this one comes in index.html
// itself: the build compiles this file alone into the page's first script
// (vite.config.ts), and the page's content security policy allows that script
// by the digest of its text, which the server and the desktop window take
// from the built index.html. It says what happened in place of "Loading…"
// and loads the entry again, after a wait that grows to a few seconds, when
// the browser is back online, or at "Try again". The overlay, a broadcast
// source, shows nothing instead.
//
// It imports nothing: it runs before any module, as a plain script.

/** The wait before the first new try of the entry; it doubles with each try, up to `LAST_RETRY_MS`. */
export const FIRST_RETRY_MS = 1_000;
export const LAST_RETRY_MS = 4_000;

/** What of the page's window the recovery uses. */
export interface BootWindow extends Pick<
  Window,
  "document" | "addEventListener" | "removeEventListener" | "setTimeout" | "clearTimeout"
> {
  readonly location: { readonly pathname: string };
}

/** Watches the page's entry module in `win` until it has loaded once. */
export function startBoot(win: BootWindow): void {
  const doc = win.document;
  const path = win.location.pathname;
  const overlay = path === "/overlay";
  let tries = 0;
  let timer: number | undefined;
  let entrySrc = "";
  let loading = false;

  if (overlay) doc.documentElement.classList.add("overlay-page");

  function isEntry(target: EventTarget | null): target is HTMLScriptElement {
    return target instanceof HTMLScriptElement && target.type === "module" && target.src !== "";
  }

  // The entry again under its own address: a module of the page that imports
  // the entry's shared code then finds this very instance, where another
  // address would run the entry a second time. Chromium and WebKit fetch a
  // module again after its fetch failed.
  function retry(): void {
    if (loading || entrySrc === "") return;
    loading = true;
    win.clearTimeout(timer);
    tries += 1;
    const script = doc.createElement("script");
    script.type = "module";
    script.crossOrigin = "anonymous";
    script.src = entrySrc;
    doc.head.appendChild(script);
  }

  function loaded(event: Event): void {
    if (!isEntry(event.target)) return;
    win.clearTimeout(timer);
    doc.removeEventListener("load", loaded, true);
    doc.removeEventListener("error", failed, true);
    win.removeEventListener("online", retry);
  }

  function failed(event: Event): void {
    const script = event.target;
    if (!isEntry(script)) return;
    if (entrySrc === "") {
      entrySrc = script.src;
      win.addEventListener("online", retry);
    }
    script.remove();
    loading = false;
    const root = doc.getElementById("root");
    if (root !== null && !overlay) show(root);
    win.clearTimeout(timer);
    timer = win.setTimeout(retry, Math.min(FIRST_RETRY_MS * 2 ** tries, LAST_RETRY_MS));
  }

  function show(root: HTMLElement): void {
    if (doc.getElementById("entry-load-failure") !== null) return;
    root.replaceChildren(loadFailurePanel(doc, "entry-load-failure", path === "/phone", retry));
  }

  // A script's load and failed load do not bubble; they are seen on their way down.
  doc.addEventListener("load", loaded, true);
  doc.addEventListener("error", failed, true);
}

/**
 * The panel that says a part of the page did not load, with "Try again" calling
 * `retry`; the screens' own loader shows it too, with the error's details.
 */
export function loadFailurePanel(doc: Document, id: string, phone: boolean, retry: () => void): HTMLElement {
  const panel = doc.createElement("section");
  panel.id = id;
  panel.className = "panel state-panel";
  panel.setAttribute("role", "alert");
  const title = doc.createElement("h1");
  title.textContent = "The page did not load";
  const message = doc.createElement("p");
  message.textContent = phone
    ? "Part of Veltrano could not be fetched from the desktop. It tries again by itself; keep this phone on the same network as the desktop."
    : "Part of Veltrano could not be loaded from the scoring service. It tries again by itself.";
  const button = doc.createElement("button");
  button.type = "button";
  button.className = "button primary";
  button.textContent = "Try again";
  button.addEventListener("click", retry);
  panel.append(title, message, button);
  return panel;
}
