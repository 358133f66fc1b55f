import { Laptop, Smartphone } from "lucide-react";
import { createContext, useContext } from "react";
import type { PageMode } from "../../session/mode";
import { actionReady, type Session } from "../../session/useSession";
import { errorBelongsTo } from "./commandError";
import { focusEntryNext } from "./scoring/entryFocus";
import { InlineError } from "./InlineError";
import { controlPanelView } from "./controlPanelView";

/**
 * True where the control box lies beside a phone's score entry: its failed
 * claim or release shows among the entry's notices, on screen wherever the
 * scorer scrolled, rather than in the box, which may be out of view.
 */
export const ControlNoticesInEntry = createContext(false);

interface ControlPanelProps {
  session: Session;
  view: PageMode;
}

/** The commands the control box sends. */
export const CONTROL_COMMANDS = ["claim", "release"] as const;

/** Who holds scoring control, with the button that claims or releases it. */
export function ControlPanel({ session, view }: ControlPanelProps) {
  const shown = controlPanelView(session.snapshot, session.id, view, session.uncertain !== null);
  const Icon = shown.icon === "smartphone" ? Smartphone : Laptop;
  const disabled = !actionReady(session) || shown.blocked;
  const noticesInEntry = useContext(ControlNoticesInEntry);
  const act = async () => {
    const sent = await session.submit(shown.command);
    // Once this device scores, the game's entry is what matters.
    if (sent && shown.command.type === "claim" && session.snapshot?.game != null) focusEntryNext();
  };
  return (
    <section className="panel control-panel" aria-label="Scoring control">
      <p className="control-status">
        <Icon size={18} aria-hidden />
        <span>{shown.text}</span>
      </p>
      <button type="button" className="button secondary" disabled={disabled} onClick={() => void act()}>
        {shown.button}
      </button>
      {/* A phone keeps the hint's room when there is none to show. */}
      {(shown.hint !== "" || view === "phone") && <p className="muted small control-hint">{shown.hint}</p>}
      <InlineError
        session={session}
        visible={!noticesInEntry && errorBelongsTo(session.errorCommand, session.error, CONTROL_COMMANDS)}
      />
    </section>
  );
}
