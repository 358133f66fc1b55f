import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { useFocusHandOver } from "./focusHandOver";

afterEach(() => cleanup());

/**
 * "Delete" goes away when pressed and hands the focus to "Save", which is
 * disabled until "Enable" is pressed (as a control is while its action is
 * answered).
 */
function Panel() {
  const [deleted, setDeleted] = useState(false);
  const [enabled, setEnabled] = useState(false);
  const save = useRef<HTMLButtonElement>(null);
  const handOver = useFocusHandOver();
  return (
    <>
      <button ref={save} type="button" disabled={!enabled}>
        Save
      </button>
      {!deleted && (
        <button
          type="button"
          onClick={() => {
            setDeleted(true);
            handOver(() => save.current);
          }}
        >
          Delete
        </button>
      )}
      <button type="button" onClick={() => setEnabled(true)}>
        Enable
      </button>
      <input aria-label="Elsewhere" />
    </>
  );
}

function pressDelete() {
  const remove = screen.getByRole("button", { name: "Delete" });
  remove.focus();
  fireEvent.click(remove);
}

describe("useFocusHandOver", () => {
  it("gives the dropped focus to its target once the target takes keys", () => {
    render(<Panel />);
    pressDelete();
    expect(document.activeElement).toBe(document.body);
    act(() => screen.getByRole("button", { name: "Enable" }).click());
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Save" }));
  });

  it("leaves a focus the user put elsewhere where it is", () => {
    render(<Panel />);
    pressDelete();
    screen.getByRole("textbox", { name: "Elsewhere" }).focus();
    act(() => screen.getByRole("button", { name: "Enable" }).click());
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Elsewhere" }));
  });
});
