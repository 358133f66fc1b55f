import type { Dart } from "../../../records";
import { MULTIPLIERS, multiplierWord, PAD_NUMBERS, SPECIAL_DARTS, type Multiplier } from "./entry";
import { SLOT_STATE_WORDS, type TurnSlot } from "./turnSlots";

interface DartEntryProps {
  /** The visit's slots: its recorded zivar and the taps still saving or not sent. */
  slots: readonly TurnSlot[];
  multiplier: Multiplier;
  /** The keys take presses: they stay live while earlier zivar save. */
  ready: boolean;
  onMultiplier(multiplier: Multiplier): void;
  /** A number of the pad, with the multiplier chosen when it is pressed. */
  onNumber(segment: number): void;
  onDart(dart: Dart): void;
}

/** Entry dart by dart: the turn's slots, the multiplier and the board's numbers. */
export function DartEntry({ slots, multiplier, ready, onMultiplier, onNumber, onDart }: DartEntryProps) {
  const word = multiplierWord(multiplier);
  return (
    <div className="dart-entry">
      <ol className="dart-slots" aria-label="Zivar in this turn">
        {slots.map((slot) => {
          // A tap not yet recorded is named in its slot's title line: a line
          // of its own would move the keys under the scorer's thumb.
          const word = slot.state === null ? "" : SLOT_STATE_WORDS[slot.state];
          return (
            <li
              key={slot.title}
              className={`dart-slot${slot.next ? " next" : ""}${word === "" ? "" : ` ${slot.state}`}`}
            >
              <span className="muted small">{word === "" ? slot.title : word}</span>
              <strong>{slot.label}</strong>
            </li>
          );
        })}
      </ol>
      <div className="segmented" role="group" aria-label="Dart multiplier">
        {MULTIPLIERS.map((m) => (
          <button
            key={m.value}
            type="button"
            aria-pressed={m.value === multiplier}
            disabled={!ready}
            onClick={() => onMultiplier(m.value)}
          >
            {m.word}
          </button>
        ))}
      </div>
      <div className="dart-numbers">
        {PAD_NUMBERS.map((n) => (
          <button
            key={n}
            type="button"
            className="button key"
            aria-label={`${word} ${n}`}
            disabled={!ready}
            onClick={() => onNumber(n)}
          >
            {n}
          </button>
        ))}
      </div>
      <div className="dart-specials">
        {SPECIAL_DARTS.map((special) => (
          <button
            key={special.label}
            type="button"
            className="button"
            disabled={!ready}
            onClick={() => onDart(special.dart)}
          >
            {special.label}
          </button>
        ))}
      </div>
    </div>
  );
}
