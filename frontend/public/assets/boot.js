// Loaded before the page's entry module, as a plain script: when the entry
// module (or a file it imports) cannot be fetched, no code of the page runs
// to say so. This says what happened in place of "Loading…" and loads the
// entry again, every few seconds, when the browser is back online, or at
// "Try again". The overlay, a broadcast source, shows nothing instead.
(function () {
  "use strict";

  var RETRY_MS = 3000;
  var overlay = window.location.pathname === "/overlay";
  var attempts = 0;
  var timer = 0;
  var entrySrc = "";
  var loading = false;

  if (overlay) document.documentElement.classList.add("overlay-page");

  function isEntry(target) {
    return target instanceof HTMLScriptElement && target.type === "module" && target.src !== "";
  }

  // Another copy of the entry under a new address: a browser that remembers
  // the failed fetch of the first one fetches this one afresh.
  function retry() {
    if (loading || entrySrc === "") return;
    loading = true;
    window.clearTimeout(timer);
    attempts += 1;
    var script = document.createElement("script");
    script.type = "module";
    script.crossOrigin = "anonymous";
    script.src = entrySrc + "?attempt=" + attempts;
    script.addEventListener("load", function () {
      loading = false;
      window.removeEventListener("online", retry);
    });
    document.head.appendChild(script);
  }

  function show(root) {
    if (overlay || document.getElementById("entry-load-failure") !== null) return;
    var panel = document.createElement("section");
    panel.id = "entry-load-failure";
    panel.className = "panel state-panel";
    panel.setAttribute("role", "alert");
    var title = document.createElement("h1");
    title.textContent = "The page did not load";
    var message = document.createElement("p");
    message.textContent =
      window.location.pathname === "/phone"
        ? "Part of Veltrano could not be fetched from the desktop. It tries again by itself; keep this phone on the same network as the desktop."
        : "Part of Veltrano could not be loaded from the scoring service. It tries again by itself.";
    var button = document.createElement("button");
    button.type = "button";
    button.className = "button primary";
    button.textContent = "Try again";
    button.addEventListener("click", retry);
    panel.append(title, message, button);
    root.replaceChildren(panel);
  }

  // A script's failed load does not bubble; it is seen on its way down.
  window.addEventListener(
    "error",
    function (event) {
      if (!isEntry(event.target)) return;
      if (entrySrc === "") {
        entrySrc = event.target.src.split("?")[0];
        window.addEventListener("online", retry);
      }
      loading = false;
      var root = document.getElementById("root");
      if (root !== null) show(root);
      window.clearTimeout(timer);
      timer = window.setTimeout(retry, RETRY_MS);
    },
    true,
  );
})();
