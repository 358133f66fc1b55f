/** What the start-up panel shows in place of the screens. */
export interface StartupError {
  title: string;
  message: string;
  details?: string;
}

export const CONNECTION_FAILED_TITLE = "Cannot connect to the match";

/**
 * Turns a failed connect into what the start-up panel shows: the desktop's
 * UserError keeps its three parts, anything else is a connection failure
 * with the error's own message.
 */
export function normaliseError(value: unknown): StartupError {
  if (value !== null && typeof value === "object" && "title" in value && "message" in value) {
    const record = value as { title: unknown; message: unknown; details?: unknown };
    const error: StartupError = { title: String(record.title), message: String(record.message) };
    if ("details" in value && record.details != null) error.details = String(record.details);
    return error;
  }
  return { title: CONNECTION_FAILED_TITLE, message: errorText(value) };
}

/** The message of any thrown value, for showing to the user. */
export function errorText(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (value !== null && typeof value === "object" && "message" in value) {
    return String((value as { message: unknown }).message);
  }
  return String(value);
}
