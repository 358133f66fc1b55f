import { useId, useState } from "react";
import { bestOfHint, OFFERED_TARGETS, startsCustom } from "./draft";

interface TargetChoiceProps {
  label: string;
  unit: "legs" | "sets";
  value: number | null;
  onChange(value: number): void;
  disabled?: boolean;
}

/** "First to" 1, 3, 5 or a custom number from 1 to 25. */
export function TargetChoice({ label, unit, value, onChange, disabled = false }: TargetChoiceProps) {
  const [custom, setCustom] = useState(() => startsCustom(value));
  const fieldId = useId();
  const shown = value === null || Number.isNaN(value) ? "" : `${value}`;
  return (
    <div className="field target-choice">
      <div className="segmented" role="group" aria-label={label}>
        {OFFERED_TARGETS.map((n) => (
          <button
            key={n}
            type="button"
            aria-label={`First to ${n}`}
            aria-pressed={!custom && value === n}
            disabled={disabled}
            onClick={() => {
              setCustom(false);
              onChange(n);
            }}
          >
            {n}
          </button>
        ))}
        <button type="button" aria-pressed={custom} disabled={disabled} onClick={() => setCustom(true)}>
          Custom
        </button>
      </div>
      {custom && (
        <div className="custom-target">
          <label htmlFor={fieldId}>First to</label>
          <input
            id={fieldId}
            type="number"
            inputMode="numeric"
            min={1}
            max={25}
            step={1}
            required
            value={shown}
            disabled={disabled}
            onChange={(event) => onChange(event.target.value.trim() === "" ? Number.NaN : Number(event.target.value))}
          />
          <span>{unit}</span>
        </div>
      )}
      <p className="muted small">{bestOfHint(value, unit)}</p>
    </div>
  );
}
