import { inDesktopWindow, invokeNative } from "./native";

/**
 * Opens a link outside the page: in the desktop window through the shell's
 * link opener, in the system's default browser; in a browser in a new tab
 * that cannot reach back to this page.
 */
export async function openExternal(url: string): Promise<void> {
  if (inDesktopWindow()) {
    await invokeNative("plugin:opener|open_url", { url });
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}
