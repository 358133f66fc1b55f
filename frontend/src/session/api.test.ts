import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, settle } from "../testing/fakes";
import { ApiError, apiRequest, REQUEST_TIMEOUT_MS } from "./api";

const connection = { base: "http://127.0.0.1:3210", token: "tok-1", bootstrap: null };

let fetch: ReturnType<typeof installFetch>;
beforeEach(() => {
  fetch = installFetch();
});
afterEach(() => vi.useRealTimers());

describe("apiRequest", () => {
  it("sends GET without a body and with the bearer token", async () => {
    const answer = apiRequest(connection, "/api/state");
    const call = fetch.calls[0]!;
    expect(call.url).toBe("http://127.0.0.1:3210/api/state");
    expect(call.init.method).toBe("GET");
    expect(call.init.body).toBeUndefined();
    expect(call.init.headers).toEqual({ Authorization: "Bearer tok-1" });
    call.respond(200, { revision: 4 });
    await expect(answer).resolves.toEqual({ revision: 4 });
  });

  it("sends POST with the JSON body", async () => {
    const answer = apiRequest(connection, "/api/action", { id: "x", command: { type: "undo" } });
    const call = fetch.calls[0]!;
    expect(call.init.method).toBe("POST");
    expect(call.init.headers).toEqual({ Authorization: "Bearer tok-1", "Content-Type": "application/json" });
    expect(call.init.body).toBe('{"id":"x","command":{"type":"undo"}}');
    call.respond(200, {});
    await answer;
  });

  // prettier-ignore
  const refusals: Array<[string, number, string, string]> = [
    ["the server's message", 409, '{"error":"The match changed on another device. Check the current score and try again."}', "The match changed on another device. Check the current score and try again."],
    ["an empty message", 400, '{"error":""}', "Request failed (400)."],
    ["no error field", 403, "{}", "Request failed (403)."],
    ["an unreadable answer", 413, "payload too large", "Request failed (413)."],
    ["a non-text error", 500, '{"error":5}', "Request failed (500)."],
  ];
  it.each(refusals)("a refusal with %s throws an ApiError", async (_name, status, text, message) => {
    const answer = apiRequest(connection, "/api/action", {});
    fetch.calls[0]!.respondText(status, text);
    const error = await answer.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status, message });
  });

  it("takes an unreadable success answer as an empty object", async () => {
    const answer = apiRequest(connection, "/api/health");
    fetch.calls[0]!.respondText(200, "ok");
    await expect(answer).resolves.toEqual({});
  });

  it("passes a network failure on as it is, not as an ApiError", async () => {
    const answer = apiRequest(connection, "/api/state");
    const failure = new TypeError("Failed to fetch");
    fetch.calls[0]!.fail(failure);
    await expect(answer).rejects.toBe(failure);
  });

  it("aborts after twelve seconds", async () => {
    vi.useFakeTimers();
    const answer = apiRequest(connection, "/api/action", {});
    const outcome = answer.catch((e: unknown) => e);
    vi.advanceTimersByTime(REQUEST_TIMEOUT_MS - 1);
    await settle();
    expect(fetch.calls[0]!.init.signal?.aborted).toBe(false);
    vi.advanceTimersByTime(1);
    const error = await outcome;
    expect(error).not.toBeInstanceOf(ApiError);
    expect((error as DOMException).name).toBe("AbortError");
  });
});
