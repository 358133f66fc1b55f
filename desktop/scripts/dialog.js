// window.alert and window.confirm become the shell's message boxes; the
// shell decides whether the page may show them.
(() => {
  window.alert = (message) => {
    window.veltranoNative
      .invoke("plugin:dialog|message", { message: String(message ?? ""), kind: "info" })
      .catch(() => {});
  };
  window.confirm = (message) => {
    window.veltranoNative
      .invoke("plugin:dialog|confirm", { message: String(message ?? "") })
      .catch(() => {});
    return false;
  };
})();
