import type { PairingInfo } from "../records";
import { apiRequest } from "./api";
import type { Connection } from "./connection";
import type { PageMode } from "./mode";
import { invokeNative, inDesktopWindow } from "./native";
import { readTabValue, tokenKey, writeTabValue } from "./storage";

export const TOKEN_MISSING_DESKTOP =
  "Open Veltrano on your desktop, or use the desktop preview link printed by the local server.";
export const TOKEN_MISSING_DEVICE = "Scan the QR code in the desktop app to connect this device.";

/** The `token` parameter of a URL fragment such as "#token=abc", or "". */
export function tokenFromFragment(hash: string): string {
  const query = hash.startsWith("#") ? hash.slice(1) : hash;
  return new URLSearchParams(query).get("token") ?? "";
}

/**
 * Obtains the connection to the scoring server: in the desktop window from
 * the bootstrap command, in a browser from the pairing link's fragment or
 * the token this tab remembered. Rejects with the reason it cannot connect.
 */
export async function connectSession(mode: PageMode): Promise<Connection> {
  if (inDesktopWindow()) {
    const info = await invokeNative("bootstrap");
    return { base: info.api_base, token: info.admin_token, bootstrap: info };
  }
  let token = tokenFromFragment(window.location.hash);
  if (token === "") token = readTabValue(tokenKey(mode)) ?? "";
  if (token === "") {
    throw new Error(mode === "desktop" ? TOKEN_MISSING_DESKTOP : TOKEN_MISSING_DEVICE);
  }
  writeTabValue(tokenKey(mode), token);
  // The token must not stay in the address bar, where it would be shared
  // with a screenshot or a copied link; the tab remembers it instead.
  window.history.replaceState(window.history.state, "", window.location.pathname);
  const connection: Connection = { base: window.location.origin, token, bootstrap: null };
  if (mode === "desktop") {
    connection.bootstrap = await apiRequest<PairingInfo>(connection, "/api/admin/config");
  }
  return connection;
}
