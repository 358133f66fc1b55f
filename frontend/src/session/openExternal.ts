import { inDesktopWindow } from "./native";

/**
 * Opens a link outside the page: in the desktop window through the shell's
 * link opener, in a browser in a new tab that cannot reach back to this page.
 */
export async function openExternal(url: string): Promise<void> {
  if (inDesktopWindow()) {
    const { openUrl } = await import("./linkOpener");
    await openUrl(url);
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}
