// The desktop window's native commands as the page calls them: one table of
// names, the named JSON arguments each takes and the value each answers. The
// desktop's dispatcher reads the same names and argument keys; a misspelt
// name or argument here fails to compile at the call.

import type { ObsStatus, PairingInfo, UpdateStatus } from "../records";

/** The arguments of a command that takes none. */
export type NoArgs = Record<never, never>;

/** What each command takes from the page and answers on success. */
export interface NativeCommands {
  bootstrap: { args: NoArgs; answer: PairingInfo };
  update_status: { args: NoArgs; answer: UpdateStatus };
  install_update: { args: NoArgs; answer: UpdateStatus };
  download_update: { args: NoArgs; answer: UpdateStatus };
  check_for_update: { args: NoArgs; answer: UpdateStatus };
  stop_live_preview: { args: { id: string }; answer: null };
  /** Answers the new preview session's id. */
  start_live_preview: { args: NoArgs; answer: string };
  /** Answers one frame's raw bytes; empty when there is no new frame. */
  live_preview_frame: { args: { id: string }; answer: ArrayBuffer };
  connect_managed_obs: { args: NoArgs; answer: ObsStatus };
  install_live_preview: { args: NoArgs; answer: null };
  /** `pdf` holds the file's bytes, each 0–255; answers false when the user cancelled. */
  save_fixture_card_pdf: { args: { filename: string; pdf: number[] }; answer: boolean };
  open_recording_directory: { args: NoArgs; answer: null };
  /** Answers the chosen folder, or null when the user cancelled. */
  choose_recording_directory: { args: NoArgs; answer: string | null };
  /** The shell's link opener; `with` unset opens the system's default browser. */
  "plugin:opener|open_url": { args: { url: string; with?: string }; answer: unknown };
}

export type NativeCommandName = keyof NativeCommands;
export type NativeArgs<K extends NativeCommandName> = NativeCommands[K]["args"];
export type NativeAnswer<K extends NativeCommandName> = NativeCommands[K]["answer"];

/** The argument keys of every command, in the order the desktop reads them. */
export const NATIVE_COMMAND_ARGS = {
  bootstrap: [],
  update_status: [],
  install_update: [],
  download_update: [],
  check_for_update: [],
  stop_live_preview: ["id"],
  start_live_preview: [],
  live_preview_frame: ["id"],
  connect_managed_obs: [],
  install_live_preview: [],
  save_fixture_card_pdf: ["filename", "pdf"],
  open_recording_directory: [],
  choose_recording_directory: [],
  "plugin:opener|open_url": ["url", "with"],
} as const satisfies { [K in NativeCommandName]: ReadonlyArray<keyof NativeArgs<K>> };

// The list above names every command of the table and every argument of each.
type ListedArgs = typeof NATIVE_COMMAND_ARGS;
type Exhaustive<T extends true> = T;
export type NativeArgsListed = Exhaustive<
  { [K in NativeCommandName]: [keyof NativeArgs<K>] extends [ListedArgs[K][number]] ? true : false }[NativeCommandName]
>;

/** The call's arguments: none for a command without arguments. */
export type NativeCallArgs<K extends NativeCommandName> = [keyof NativeArgs<K>] extends [never] ? [] : [NativeArgs<K>];

/** The shape of `invokeNative`, for code that is handed it (and tests that replace it). */
export type NativeInvoke = <K extends NativeCommandName>(
  name: K,
  ...args: NativeCallArgs<K>
) => Promise<NativeAnswer<K>>;
