import type { PageMode } from "./mode";

// Per-tab storage: a pairing token or device id belongs to one tab and one
// mode, so a desktop tab and a phone tab in one browser never share them.

export function tokenKey(mode: PageMode): string {
  return `zivar-token-${mode}`;
}

export function deviceKey(mode: PageMode): string {
  return `zivar-device-${mode}`;
}

// Session storage can be missing or throw (storage disabled, private modes);
// the page then works for the life of the document without remembering.

export function readTabValue(key: string): string | null {
  try {
    return window.sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeTabValue(key: string, value: string): void {
  try {
    window.sessionStorage.setItem(key, value);
  } catch {
    // Not remembered across reloads; nothing else depends on it.
  }
}

export function removeTabValue(key: string): void {
  try {
    window.sessionStorage.removeItem(key);
  } catch {
    // Nothing stored, nothing to remove.
  }
}

// Browser-wide storage (local storage) for preferences that belong to the
// device rather than to one tab: the entry mode and the setup memory. Like
// the tab values above, a browser that refuses storage just forgets.

export function readDeviceValue(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeDeviceValue(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Not remembered; the default applies next time.
  }
}
