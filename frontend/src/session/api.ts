import type { Connection } from "./connection";

/** How long any call to the scoring server may take, answer body included. */
export const REQUEST_TIMEOUT_MS = 12_000;

/** A request the server answered with a non-success status. */
export class ApiError extends Error {
  readonly status: number;

  constructor(message: string, status: number) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

/**
 * One call to the scoring server: GET without a body, POST with a JSON body.
 * Resolves with the parsed answer; a refusal throws an ApiError with the
 * server's message; a network failure or the time-out rejects with the
 * browser's own error.
 */
export async function apiRequest<T = unknown>(connection: Connection, path: string, body?: unknown): Promise<T> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), REQUEST_TIMEOUT_MS);
  try {
    const headers: Record<string, string> = { Authorization: `Bearer ${connection.token}` };
    const init: RequestInit = { method: "GET", headers, signal: abort.signal };
    if (body !== undefined) {
      init.method = "POST";
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const response = await fetch(connection.base + path, init);
    // Reading the body stays under the same abort; only its parsing may fail softly.
    const text = await response.text();
    const answer = parseAnswer(text);
    if (!response.ok) {
      const error = errorField(answer);
      const message = error !== "" ? error : `Request failed (${response.status}).`;
      throw new ApiError(message, response.status);
    }
    return answer as T;
  } finally {
    clearTimeout(timer);
  }
}

/** The answer as JSON; an unreadable answer counts as an empty object. */
function parseAnswer(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return {};
  }
}

function errorField(answer: unknown): string {
  if (answer === null || typeof answer !== "object") return "";
  const error = (answer as { error?: unknown }).error;
  return typeof error === "string" ? error : "";
}
