import { ArrowLeft } from "lucide-react";

interface UnavailableScreenProps {
  title: string;
  onBack?: () => void;
  backLabel?: string;
}

/**
 * Holds the place of a screen this build does not have yet; it says so
 * plainly and offers the way back, and never pretends to work.
 */
export function UnavailableScreen({ title, onBack, backLabel = "Back" }: UnavailableScreenProps) {
  return (
    <section className="panel state-panel">
      <h1>{title}</h1>
      <p className="muted">This screen is not available in this version yet.</p>
      {onBack !== undefined && (
        <button type="button" className="button secondary" onClick={onBack}>
          <ArrowLeft size={16} aria-hidden />
          <span>{backLabel}</span>
        </button>
      )}
    </section>
  );
}
