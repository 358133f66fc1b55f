import type { PageMode } from "./mode";
import { deviceKey, readTabValue, writeTabValue } from "./storage";

const UUID_PATTERN = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

/**
 * A random UUID version 4 in lower-case hyphenated form. Built from
 * crypto.getRandomValues because crypto.randomUUID exists only in secure
 * contexts, and phones open the page over plain http on the local network.
 */
export function newUuid(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function isUuid(text: string): boolean {
  return UUID_PATTERN.test(text);
}

/**
 * This tab's device id for the mode, made on first use and kept for the
 * life of the tab. A stored value that is not a UUID (edited by hand) would
 * make the server refuse every action, so it is replaced.
 */
export function deviceId(mode: PageMode): string {
  const key = deviceKey(mode);
  const stored = readTabValue(key);
  if (stored !== null && isUuid(stored)) return stored;
  const id = newUuid();
  writeTabValue(key, id);
  return id;
}
