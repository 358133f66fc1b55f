// Files dropped on the window are not opened in it: the page handles a drop
// itself or nothing happens.
(() => {
  for (const type of ["dragover", "drop"]) {
    window.addEventListener(type, (event) => {
      if (!event.defaultPrevented && event.dataTransfer && event.dataTransfer.types.includes("Files")) {
        event.preventDefault();
      }
    });
  }
})();
