import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { focusedByClick } from "./clickFocus";
import { Modal } from "./Modal";

afterEach(() => cleanup());

function escape() {
  const dialog = screen.getByRole("dialog");
  const event = new Event("cancel", { cancelable: true });
  fireEvent(dialog, event);
  return event;
}

describe("Modal", () => {
  it("opens on mount with its title and closes through the owner on Escape or the close button", () => {
    const onClose = vi.fn();
    render(
      <Modal title="Connect phone" onClose={onClose}>
        <p>Body</p>
      </Modal>,
    );
    const dialog = screen.getByRole("dialog", { name: "Connect phone" }) as HTMLDialogElement;
    expect(dialog.open).toBe(true);
    expect(escape().defaultPrevented).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Close dialog" }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("ignores Escape and the close button while closing is disabled", () => {
    const onClose = vi.fn();
    render(
      <Modal title="Software updates" closeLabel="Close updates" closeDisabled onClose={onClose}>
        <p>Installing</p>
      </Modal>,
    );
    expect(escape().defaultPrevented).toBe(true);
    const close = screen.getByRole("button", { name: "Close updates" }) as HTMLButtonElement;
    expect(close.disabled).toBe(true);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("gives the focus back to what opened it", () => {
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const view = render(
      <Modal title="Checkout zivar" onClose={() => undefined}>
        <button type="button" autoFocus>
          1 dart
        </button>
      </Modal>,
    );
    expect(document.activeElement).not.toBe(opener);
    view.unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it.each([
    ["clicked", true],
    ["reached with Tab", false],
  ])("gives the focus back to an opener %s as it came to it", (_, byClick) => {
    const opener = document.createElement("button");
    document.body.append(opener);
    if (byClick) fireEvent.pointerDown(opener);
    else fireEvent.keyDown(document.body, { key: "Tab" });
    opener.focus();
    const view = render(
      <Modal title="Edit current game rules" onClose={() => undefined}>
        <button type="button" autoFocus>
          Save rules
        </button>
      </Modal>,
    );
    // The close button is pressed with the pointer.
    const close = screen.getByRole("button", { name: "Close dialog" });
    fireEvent.pointerDown(close);
    close.focus();
    expect(focusedByClick(opener)).toBe(false);
    view.unmount();
    expect(document.activeElement).toBe(opener);
    expect(focusedByClick(opener)).toBe(byClick);
    opener.remove();
  });
});
