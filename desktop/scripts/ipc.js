// The page's channel to the native side: window.veltranoNative.invoke posts
// the command's arguments to the shell's ipc scheme and resolves with the
// JSON answer (an ArrayBuffer for binary answers) or rejects with the
// command's error value.
(() => {
  const base = "ipc://localhost/";
  async function invoke(command, args) {
    let response;
    try {
      // text/plain keeps the request simple: no preflight to the scheme.
      response = await fetch(base + encodeURIComponent(String(command)), {
        method: "POST",
        headers: { "Content-Type": "text/plain;charset=UTF-8" },
        body: JSON.stringify(args === undefined ? {} : args),
      });
    } catch (error) {
      throw String(error && error.message ? error.message : error);
    }
    const type = response.headers.get("Content-Type") || "";
    const value = type.startsWith("application/json")
      ? await response.json()
      : await response.arrayBuffer();
    if (!response.ok) throw value;
    return value;
  }
  Object.defineProperty(window, "veltranoNative", {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
  });
})();
