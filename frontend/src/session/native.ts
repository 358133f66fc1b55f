import type { NativeAnswer, NativeCallArgs, NativeCommandName } from "./nativeCommands";

/**
 * The bridge the desktop window's shell puts on the page. Each call answers
 * the command's JSON value (an ArrayBuffer for binary answers) or rejects
 * with the command's error value: a sentence, or bootstrap's UserError.
 */
export interface NativeBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    veltranoNative?: NativeBridge;
  }
}

/** True when the page runs inside the desktop window. */
export function inDesktopWindow(): boolean {
  return typeof window !== "undefined" && window.veltranoNative != null;
}

/** Calls a native command of the desktop window with its arguments, if it takes any. */
export function invokeNative<K extends NativeCommandName>(
  name: K,
  ...args: NativeCallArgs<K>
): Promise<NativeAnswer<K>> {
  const bridge = typeof window !== "undefined" ? window.veltranoNative : undefined;
  if (bridge == null) {
    return Promise.reject("This needs the Veltrano desktop app.");
  }
  const [named = {}] = args;
  return bridge.invoke(name, named) as Promise<NativeAnswer<K>>;
}
