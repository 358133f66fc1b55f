import type { UpdateStatus } from "../../records";

const BUSY_PHASES = new Set(["checking", "downloading", "installing"]);
const NO_CHECK_PHASES = new Set(["downloading", "ready", "installing"]);

/** True while the updater itself is working, so its status is polled. */
export function phaseIsBusy(status: UpdateStatus | null): boolean {
  return status !== null && BUSY_PHASES.has(status.phase);
}

/** Whether the periodic check may ask the feed again in this phase. */
export function phaseAllowsCheck(status: UpdateStatus): boolean {
  return status.enabled && !NO_CHECK_PHASES.has(status.phase);
}

/** The whole percentage downloaded, or null while the size is unknown. */
export function downloadPercent(status: UpdateStatus): number | null {
  if (status.total === null || status.total <= 0) return null;
  return Math.min(100, Math.floor((status.downloaded * 100) / status.total));
}

export function channelLine(status: UpdateStatus): string {
  const channel = status.channel === "beta" ? "Beta" : "Stable";
  return `Veltrano ${status.current_version} · ${channel} updates`;
}

export function statusLine(status: UpdateStatus): string {
  if (status.phase === "installing") return "Closing broadcast controls and starting the installer…";
  if (status.phase === "downloading") {
    const percent = downloadPercent(status);
    if (percent === 100) return "Verifying download…";
    return percent === null ? "Downloading update…" : `Downloading update… ${percent}%`;
  }
  if (status.phase === "ready") return `Veltrano ${status.version ?? ""} is ready to install.`;
  if (status.version) return `Veltrano ${status.version} is available.`;
  if (status.phase === "checking") return "Checking for updates…";
  if (status.phase === "current") return "You’re up to date.";
  return "Check for a newer version of Veltrano.";
}

export function downloadedLine(status: UpdateStatus): string {
  const mebibytes = Math.floor(status.downloaded / (1024 * 1024));
  return `${mebibytes} MB downloaded. You can close this panel and keep scoring.`;
}

export type UpdateCommand = "check_for_update" | "download_update" | "install_update";

/** The dialog's main button for this status. */
export function mainAction(status: UpdateStatus | null): { label: string; command: UpdateCommand } {
  if (status?.phase === "ready") return { label: "Install and restart", command: "install_update" };
  if (status?.version) return { label: "Download update", command: "download_update" };
  return { label: "Check for updates", command: "check_for_update" };
}
