import { Maximize, Minimize, Target } from "lucide-react";
import type { PageMode } from "../session/mode";
import { UpdatesControl } from "../screens/updates/UpdatesControl";
import type { Tab } from "./screenChoice";

const TABS: Array<{ tab: Tab; label: string }> = [
  { tab: "home", label: "Home" },
  { tab: "match", label: "Match" },
  { tab: "broadcast", label: "Broadcast" },
  { tab: "history", label: "History" },
];

export interface HeaderProps {
  mode: PageMode;
  /** The phone's focused layout hides the brand. */
  focused: boolean;
  connection: string;
  connected: boolean;
  // Desktop
  /** The tab marked as the current page; none while a setup form fills the page. */
  currentTab: Tab | null;
  hasFixture: boolean;
  matchTabEnabled: boolean;
  onTab(tab: Tab): void;
  canConnectPhone: boolean;
  onConnectPhone(): void;
  showNewMatch: boolean;
  newMatchEnabled: boolean;
  onNewMatch(): void;
  // Phone
  fullscreenActive: boolean;
  fullscreenBusy: boolean;
  onToggleFullscreen(): void;
}

export function Header(props: HeaderProps) {
  const desktop = props.mode === "desktop";
  return (
    <header className="app-header">
      {!props.focused && (
        <div className="brand">
          <Target size={22} aria-hidden />
          <span className="brand-word">Veltrano</span>
        </div>
      )}
      {desktop && (
        <nav className="workspace-tabs" aria-label="Workspace">
          {TABS.map(({ tab, label }) => (
            <button
              key={tab}
              type="button"
              className="tab"
              aria-current={props.currentTab === tab ? "page" : undefined}
              disabled={tab === "match" && !props.matchTabEnabled}
              onClick={() => props.onTab(tab)}
            >
              {tab === "match" && props.hasFixture ? "Fixture" : label}
            </button>
          ))}
        </nav>
      )}
      <div className="header-actions">
        {props.mode === "phone" && (
          <button
            type="button"
            className="button secondary compact"
            disabled={props.fullscreenBusy}
            onClick={props.onToggleFullscreen}
          >
            {props.fullscreenActive ? <Minimize size={16} aria-hidden /> : <Maximize size={16} aria-hidden />}
            <span>{props.fullscreenActive ? "Exit full screen" : "Full screen"}</span>
          </button>
        )}
        <span className={props.connected ? "connection connected" : "connection"} role="status">
          <span className="connection-dot" aria-hidden />
          {props.connection}
        </span>
        {desktop && (
          <>
            <UpdatesControl />
            <button
              type="button"
              className="button secondary compact"
              disabled={!props.canConnectPhone}
              onClick={props.onConnectPhone}
            >
              Connect phone
            </button>
            {props.showNewMatch && (
              <button
                type="button"
                className="button primary compact"
                disabled={!props.newMatchEnabled}
                onClick={props.onNewMatch}
              >
                New match
              </button>
            )}
          </>
        )}
      </div>
    </header>
  );
}
