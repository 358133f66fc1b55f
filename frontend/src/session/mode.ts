/** The three ways the one page runs: control surface, phone scorer, broadcast overlay. */
export type PageMode = "desktop" | "phone" | "overlay";

/**
 * The mode comes from the path alone, compared exactly: "/phone/" or
 * "/Phone" are desktop pages like every other path.
 */
export function pageMode(pathname: string): PageMode {
  if (pathname === "/phone") return "phone";
  if (pathname === "/overlay") return "overlay";
  return "desktop";
}

/** The name the server records for this client's actions. */
export function clientName(mode: PageMode): string {
  return mode === "phone" ? "Phone scorer" : "Desktop scorer";
}
