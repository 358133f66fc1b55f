// Hands link clicks that would open a new window to the system's default
// handler: primary button without Meta or Alt, an anchor with an href whose
// target is _blank (or Ctrl or Shift held), and an http, https, mailto or
// tel address. Every other click is left to the page.
(() => {
  const schemes = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!anchor || !anchor.href) return;
    if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch {
      return;
    }
    if (!schemes.has(url.protocol)) return;
    event.preventDefault();
    window.veltranoNative.invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
  });
})();
