import { SlidersHorizontal } from "lucide-react";
import { useState } from "react";
import type { Match } from "../../../records";
import { gamePristine } from "../../../display/match";
import { scoringReady, type Session } from "../../../session/useSession";
import { RulesDialog } from "./RulesDialog";

interface EditRulesButtonProps {
  game: Match;
  session: Session;
  /** A fixture game: its finish rule and every starting score can change. */
  fixture?: boolean;
}

/** "Edit rules", offered until the first dart or total is recorded. */
export function EditRulesButton({ game, session, fixture = false }: EditRulesButtonProps) {
  const [open, setOpen] = useState(false);
  if (!gamePristine(game) && !open) return null;
  return (
    <>
      <button
        type="button"
        className="button secondary full"
        disabled={!scoringReady(session)}
        onClick={() => setOpen(true)}
      >
        <SlidersHorizontal size={16} aria-hidden />
        <span>Edit rules</span>
      </button>
      {open && <RulesDialog game={game} session={session} fixture={fixture} onClose={() => setOpen(false)} />}
    </>
  );
}
