import { ChevronDown } from "lucide-react";
import { useEffect, useRef, useState, type FocusEvent, type KeyboardEvent } from "react";
import { emptyListText, moveHighlight, NAME_LIMIT, offeredNames } from "./playerNames";

export interface NameComboboxProps {
  id: string;
  label: string;
  value: string;
  /** The saved names offered. */
  players: readonly string[];
  /** The name chosen in the other field; never offered here. */
  excluded: string;
  invalid: boolean;
  onChange(value: string): void;
  /** Receives a name picked from the list, when given; otherwise onChange does. */
  onSelect?: (value: string) => void;
  /** The word in the labels: "players" or "teams". */
  suggestions?: string;
  emptyText?: string;
  disabled?: boolean;
}

/** A name field with a list of saved names to pick from. */
export function NameCombobox(props: NameComboboxProps) {
  const { id, label, value, players, excluded, invalid, onChange, suggestions = "players", disabled = false } = props;
  const [open, setOpen] = useState(false);
  const [filtering, setFiltering] = useState(false);
  const [highlight, setHighlight] = useState<number | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const offered = offeredNames(players, excluded, value, filtering);
  const listId = `${id}-list`;
  const optionId = (index: number) => `${id}-option-${index}`;

  useEffect(() => {
    if (highlight === null) return;
    const option = list.current?.children[highlight];
    option?.scrollIntoView?.({ block: "nearest" });
  }, [highlight]);

  const openList = () => {
    if (open) return;
    setOpen(true);
    setFiltering(false);
    setHighlight(null);
  };
  const closeList = () => {
    setOpen(false);
    setHighlight(null);
  };
  const take = (name: string) => {
    (props.onSelect ?? onChange)(name);
    closeList();
    field.current?.focus();
  };

  const keyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    switch (event.key) {
      case "ArrowDown":
      case "ArrowUp": {
        event.preventDefault();
        if (!open) {
          openList();
          return;
        }
        setHighlight(moveHighlight(highlight, offered.length, event.key === "ArrowDown" ? 1 : -1));
        return;
      }
      case "Enter": {
        if (!open) return;
        event.preventDefault();
        const name = highlight === null ? undefined : offered[highlight];
        if (name !== undefined) take(name);
        else closeList();
        return;
      }
      case "Escape": {
        if (!open) return;
        // The list closes; an enclosing dialog must not see the key.
        event.preventDefault();
        event.stopPropagation();
        closeList();
        return;
      }
      case "Tab":
        closeList();
        return;
    }
  };

  const blur = (event: FocusEvent<HTMLDivElement>) => {
    const next = event.relatedTarget as Node | null;
    if (next === null || !event.currentTarget.contains(next)) closeList();
  };

  return (
    <div className="name-combobox" onBlur={blur}>
      <label className="field" htmlFor={id}>
        <span>{label}</span>
      </label>
      <div className="combobox-row">
        <input
          ref={field}
          id={id}
          role="combobox"
          aria-expanded={open}
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={open && highlight !== null ? optionId(highlight) : undefined}
          aria-invalid={invalid || undefined}
          maxLength={NAME_LIMIT}
          required
          placeholder="Choose or type a name"
          autoComplete="off"
          spellCheck={false}
          value={value}
          disabled={disabled}
          onFocus={openList}
          onClick={openList}
          onChange={(event) => {
            onChange(event.target.value);
            setOpen(true);
            setFiltering(true);
            setHighlight(null);
          }}
          onKeyDown={keyDown}
        />
        <button
          type="button"
          className="icon-button combobox-toggle"
          tabIndex={-1}
          aria-label={`Show saved ${suggestions} for ${label.toLowerCase()}`}
          disabled={disabled}
          // Keeps the focus in the field, so the list does not close on blur.
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => (open ? closeList() : openList())}
        >
          <ChevronDown size={16} aria-hidden />
        </button>
      </div>
      {open && (
        <ul
          ref={list}
          id={listId}
          role="listbox"
          className="combobox-list"
          aria-label={`${label} saved ${suggestions}`}
        >
          {offered.length === 0 ? (
            <li className="combobox-empty muted small" role="presentation">
              {emptyListText(props.emptyText, value)}
            </li>
          ) : (
            offered.map((name, index) => (
              <li
                key={name}
                id={optionId(index)}
                role="option"
                aria-selected={index === highlight}
                className={index === highlight ? "highlighted" : undefined}
                onMouseEnter={() => setHighlight(index)}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => take(name)}
              >
                {name}
              </li>
            ))
          )}
        </ul>
      )}
    </div>
  );
}
