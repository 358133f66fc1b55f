import type { CSSProperties } from "react";
import { effectiveGame } from "../../display/match";
import type { Match, Snapshot } from "../../records";
import { BroadcastGraphic } from "./BroadcastGraphic";
import { FixtureGraphic } from "./FixtureGraphic";
import { CONNECTION_LOST, matchCardView, overlayFrame, resolveOverlayMode, type ShownGraphic } from "./graphics";
import "./overlay.css";

export interface OverlayOutputProps {
  snapshot: Snapshot | null;
  connected: boolean;
  /** Drawn inside the desktop's preview box rather than as the page itself. */
  preview?: boolean;
}

/**
 * The graphic OBS lays over the program, chosen from the snapshot. Without a
 * snapshot it stays empty and transparent: nothing is ever shown as an error
 * on air.
 */
export function OverlayOutput({ snapshot, connected, preview = false }: OverlayOutputProps) {
  const Root = preview ? "div" : "main";
  if (snapshot === null) return <Root className="overlay-output" />;
  const { fixture, game: raw } = overlayFrame(snapshot);
  const game = raw === null ? null : effectiveGame(raw);
  const mode = resolveOverlayMode(snapshot);
  const style = { "--graphic-scale": String(snapshot.overlay_settings.size_percent / 100) } as CSSProperties;
  let content = null;
  if (mode !== "hidden") {
    if (fixture !== null) content = <FixtureGraphic fixture={fixture} game={game} connected={connected} mode={mode} />;
    else if (mode === "scoreboard") content = <BroadcastGraphic game={game} connected={connected} />;
    else content = <MatchCard mode={mode} game={game} connected={connected} />;
  }
  // The revision drawn, so that a test can tell which snapshot is on screen.
  return (
    <Root className="overlay-output" data-graphic={mode} data-revision={snapshot.revision} style={style}>
      {content}
    </Root>
  );
}

function MatchCard({ mode, game, connected }: { mode: ShownGraphic; game: Match | null; connected: boolean }) {
  const view = matchCardView(mode, game);
  return (
    <div className="standalone-graphic fixture-break fixture-graphic-card">
      <div className="fixture-card-body">
        <p className="graphic-eyebrow">{view.eyebrow}</p>
        <h2 className="graphic-heading">{view.title}</h2>
        {view.lines.map((line) => (
          <p key={line}>{line}</p>
        ))}
        {!connected && <p className="graphic-lost">{CONNECTION_LOST}</p>}
      </div>
    </div>
  );
}
