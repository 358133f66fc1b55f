import { Fragment } from "react";

/**
 * A text of names that wraps between words only: a word wider than its line
 * (a forty-letter name) is cut with "…" rather than broken inside, and the
 * whole text is the hover text.
 */
export function CutWords({ text, className }: { text: string; className?: string }) {
  const words = text.split(" ").filter((word) => word !== "");
  return (
    <span className={className} title={text}>
      {words.map((word, i) => (
        <Fragment key={i}>
          {i > 0 && " "}
          <span className="cut-word">{word}</span>
        </Fragment>
      ))}
    </span>
  );
}
