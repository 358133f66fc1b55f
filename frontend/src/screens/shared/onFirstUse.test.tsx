import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { onFirstUse, StreamLive } from "./onFirstUse";

afterEach(() => cleanup());

function Greeting({ name }: { name: string }) {
  return <p>{`Hello ${name}`}</p>;
}

/** A loader that fails its first `failures` calls, as a fetch during a server restart does. */
function flakyLoader(failures: number) {
  let calls = 0;
  return vi.fn(() => {
    calls += 1;
    return calls <= failures
      ? Promise.reject(new TypeError("Failed to fetch dynamically imported module"))
      : Promise.resolve(Greeting);
  });
}

function Page({ live, Screen }: { live: boolean; Screen: ReturnType<typeof onFirstUse<{ name: string }>> }) {
  return (
    <StreamLive.Provider value={live}>
      <p>Rest of the page</p>
      <Screen name="Ann" />
    </StreamLive.Provider>
  );
}

describe("onFirstUse", () => {
  it("shows a failed load in the screen's place only, and loads again on Try again", async () => {
    const load = flakyLoader(1);
    const Screen = onFirstUse("History", load);
    render(<Page live Screen={Screen} />);
    await screen.findByText("History could not be loaded.");
    expect(screen.getByText("Rest of the page")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await screen.findByText("Hello Ann");
    expect(screen.queryByText("History could not be loaded.")).toBeNull();
    expect(load).toHaveBeenCalledTimes(2);
  });

  it("tries again by itself when the event stream comes back, not while it stays down", async () => {
    const load = flakyLoader(1);
    const Screen = onFirstUse("Connect phone", load);
    const view = render(<Page live={false} Screen={Screen} />);
    await screen.findByText("Connect phone could not be loaded.");
    view.rerender(<Page live={false} Screen={Screen} />);
    await act(() => Promise.resolve());
    expect(load).toHaveBeenCalledTimes(1);
    view.rerender(<Page live Screen={Screen} />);
    await screen.findByText("Hello Ann");
    expect(load).toHaveBeenCalledTimes(2);
  });

  it("keeps a loaded module for every later use, and a quiet one shows nothing when it fails", async () => {
    const load = flakyLoader(0);
    const Screen = onFirstUse("Fixture card", load);
    const first = render(<Page live Screen={Screen} />);
    await screen.findByText("Hello Ann");
    first.unmount();
    render(<Page live Screen={Screen} />);
    expect(screen.getByText("Hello Ann")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
    cleanup();

    const overlay = onFirstUse("Overlay", flakyLoader(1), { quiet: true });
    const view = render(<Page live={false} Screen={overlay} />);
    await act(() => Promise.resolve());
    expect(view.container.textContent).toBe("Rest of the page");
    view.rerender(<Page live Screen={overlay} />);
    await screen.findByText("Hello Ann");
  });
});
