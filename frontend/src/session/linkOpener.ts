import { invokeNative } from "./native";

/**
 * Opens a link with the shell's link opener; `openWith` unset means the
 * system's default browser. Loaded on demand, only in the desktop window.
 */
export function openUrl(url: string, openWith?: string): Promise<unknown> {
  return invokeNative("plugin:opener|open_url", { url, with: openWith });
}
