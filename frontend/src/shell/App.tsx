import { useCallback, useEffect, useState } from "react";
import type { Command, MatchConfig } from "../records";
import type { PageMode } from "../session/mode";
import type { SessionController } from "../session/session";
import { actionReady, useSession, type Session } from "../session/useSession";
import { useObs } from "../screens/broadcast/useObs";
import { FixtureWorkspace } from "../screens/fixture/FixtureWorkspace";
import { HomeScreen } from "../screens/home/HomeScreen";
import { InlineErrorShown } from "../screens/shared/InlineError";
import { ConnectionLostShown } from "../screens/shared/ConnectionLost";
import { MatchScreen } from "../screens/match/MatchScreen";
import { useMatchSetupMemory } from "../screens/setup/memory";
import { ActionErrorBanner, ConnectionLostBanner } from "./Banners";
import { ControlPanel } from "../screens/shared/ControlPanel";
import { Header } from "./Header";
import { Modal } from "../screens/shared/Modal";
import { ConnectingPanel, StartupErrorPanel, WaitingPanel } from "./Panels";
import { onFirstUse, StreamLive } from "../screens/shared/onFirstUse";
import { connectionLabel, mainScreen, shownTab as pickShownTab, type Tab } from "./screenChoice";
import { useFullscreen } from "./useFullscreen";
import { usePinnedTop } from "./usePinnedTop";

// The scoring screens come with the page; the rest is fetched when opened,
// so a phone's first screen waits for no code it does not show.
const BroadcastScreen = onFirstUse("Broadcast controls", () =>
  import("../screens/broadcast/BroadcastScreen").then((m) => m.BroadcastScreen),
);
const FixtureSetup = onFirstUse("Fixture setup", () =>
  import("../screens/fixture/FixtureSetup").then((m) => m.FixtureSetup),
);
const HistoryScreen = onFirstUse("History", () =>
  import("../screens/history/HistoryScreen").then((m) => m.HistoryScreen),
);
const MatchSetup = onFirstUse("Match setup", () => import("../screens/setup/MatchSetup").then((m) => m.MatchSetup));
// On air, a failed load shows nothing rather than a line in the broadcast.
const OverlayOutput = onFirstUse(
  "Overlay",
  () => import("../screens/broadcast/OverlayOutput").then((m) => m.OverlayOutput),
  { quiet: true },
);
const PairingPanel = onFirstUse("Connect phone", () =>
  import("../screens/pairing/PairingPanel").then((m) => m.PairingPanel),
);

/** The root of the page in its mode, around `controller` when the page has started its session already. */
export function App({ mode, controller }: { mode: PageMode; controller?: SessionController }) {
  const session = useSession(mode, controller);
  useEffect(() => {
    // The overlay is a transparent browser source; only it drops the page background.
    document.body.classList.toggle("overlay-body", mode === "overlay");
    document.documentElement.classList.toggle("overlay-page", mode === "overlay");
  }, [mode]);
  return (
    <StreamLive.Provider value={session.connected}>
      {mode === "overlay" ? (
        <OverlayOutput snapshot={session.snapshot} connected={session.connected} />
      ) : (
        <AppShell mode={mode} session={session} />
      )}
    </StreamLive.Provider>
  );
}

function AppShell({ mode, session }: { mode: PageMode; session: Session }) {
  const [tab, setTab] = useState<Tab>("match");
  const [previousTab, setPreviousTab] = useState<Tab>("match");
  const [matchSetupOpen, setMatchSetupOpen] = useState(false);
  const [fixtureSetupOpen, setFixtureSetupOpen] = useState(false);
  const [rematchConfig, setRematchConfig] = useState<MatchConfig | null>(null);
  const [pairingOpen, setPairingOpen] = useState(false);
  // How many controls show the failed action's message beside themselves.
  const [inlineErrors, setInlineErrors] = useState(0);
  const countInlineError = useCallback((change: 1 | -1) => setInlineErrors((count) => count + change), []);
  // A screen that shows the lost connection among its own notices (the score
  // entry) stands the banner down, so that it does not move the keys.
  const [connectionNotices, setConnectionNotices] = useState(0);
  const countConnectionNotice = useCallback((change: 1 | -1) => setConnectionNotices((count) => count + change), []);
  const fullscreen = useFullscreen();
  usePinnedTop(mode === "phone");
  // The OBS state and its status poll outlive tab switches; only the desktop has them.
  const obs = useObs(mode === "desktop" ? session.connection : null);

  const desktop = mode === "desktop";
  const focused = mode === "phone" && fullscreen.active;
  const snapshot = session.snapshot;
  const game = snapshot?.game ?? null;
  const fixture = snapshot?.fixture ?? null;
  const ready = actionReady(session);
  // The setup form starts from the last single match played on this desktop.
  useMatchSetupMemory(desktop && fixture === null ? (game?.config ?? null) : null);
  const navigation = { tab, hasGame: game !== null, hasFixture: fixture !== null, matchSetupOpen, fixtureSetupOpen };
  const shown = pickShownTab(navigation);
  const screen = mainScreen({
    ...navigation,
    mode,
    startupError: session.startupError !== null,
    hasSnapshot: snapshot !== null,
    hasConnection: session.connection !== null,
  });

  const closeForms = () => {
    setMatchSetupOpen(false);
    setFixtureSetupOpen(false);
  };
  const chooseTab = (next: Tab) => {
    closeForms();
    setTab(next);
  };
  const openMatchSetup = (config: MatchConfig | null) => {
    setPreviousTab(shown);
    setRematchConfig(config);
    setFixtureSetupOpen(false);
    setMatchSetupOpen(true);
  };
  const openFixtureSetup = () => {
    setMatchSetupOpen(false);
    setFixtureSetupOpen(true);
  };
  const showMatch = () => {
    closeForms();
    setTab("match");
  };
  const retried = (command: Command) => {
    if (command.type === "new_match" || command.type === "new_fixture") showMatch();
  };

  const bootstrap = session.connection?.bootstrap ?? null;
  const controlPanel = <ControlPanel session={session} view={mode} />;

  return (
    <div className={`app-shell ${mode}${focused ? " focused" : ""}`}>
      <Header
        mode={mode}
        focused={focused}
        connection={connectionLabel(session.connected, session.startupError !== null)}
        connected={session.connected}
        currentTab={matchSetupOpen || fixtureSetupOpen ? null : shown}
        hasFixture={fixture !== null}
        matchTabEnabled={game !== null || fixture !== null}
        onTab={chooseTab}
        canConnectPhone={bootstrap !== null && session.startupError === null}
        onConnectPhone={() => setPairingOpen(true)}
        showNewMatch={game !== null && fixture === null && shown !== "home" && !matchSetupOpen && !fixtureSetupOpen}
        newMatchEnabled={ready}
        onNewMatch={() => openMatchSetup(null)}
        fullscreenActive={fullscreen.active}
        fullscreenBusy={fullscreen.busy}
        onToggleFullscreen={fullscreen.toggle}
      />
      <InlineErrorShown.Provider value={countInlineError}>
        <ConnectionLostShown.Provider value={countConnectionNotice}>
          <main className="app-main">
            {mode === "phone" && fullscreen.notice !== "" && <p className="notice">{fullscreen.notice}</p>}
            {screen === "startup-error" && session.startupError !== null && (
              <StartupErrorPanel error={session.startupError} onRetry={session.retryStartup} />
            )}
            {screen === "connecting" && <ConnectingPanel mode={mode} />}
            {snapshot !== null && screen !== "startup-error" && (
              <>
                {!session.connected && connectionNotices === 0 && <ConnectionLostBanner />}
                {session.error !== "" && inlineErrors === 0 && (
                  <ActionErrorBanner session={session} onRetried={retried} />
                )}
                {screen === "fixture-setup" && (
                  <FixtureSetup session={session} onCancel={() => setFixtureSetupOpen(false)} onCreated={showMatch} />
                )}
                {screen === "match-setup" && (
                  <MatchSetup
                    session={session}
                    initial={rematchConfig}
                    rematch={rematchConfig !== null}
                    onCancel={() => {
                      setMatchSetupOpen(false);
                      setTab(previousTab);
                    }}
                    onCreated={showMatch}
                  />
                )}
                {screen === "broadcast" && <BroadcastScreen obs={obs} session={session} />}
                {screen === "history" && <HistoryScreen session={session} onOpened={showMatch} />}
                {screen === "home" && (
                  <HomeScreen
                    game={game}
                    fixture={fixture}
                    disabled={!ready}
                    onNewMatch={() => openMatchSetup(null)}
                    onNewFixture={openFixtureSetup}
                    onViewMatch={showMatch}
                  />
                )}
                {screen === "fixture" && (
                  <FixtureWorkspace
                    session={session}
                    view={mode}
                    focused={focused}
                    control={controlPanel}
                    onHome={desktop ? () => chooseTab("home") : undefined}
                  />
                )}
                {screen === "match" && game !== null && (
                  <MatchScreen
                    session={session}
                    game={game}
                    view={mode}
                    focused={focused}
                    onRematch={() => openMatchSetup(game.config)}
                    onHome={() => chooseTab("home")}
                  />
                )}
                {screen === "waiting" && <WaitingPanel />}
              </>
            )}
          </main>
        </ConnectionLostShown.Provider>
      </InlineErrorShown.Provider>
      {desktop && pairingOpen && bootstrap !== null && (
        <Modal title="Connect phone" onClose={() => setPairingOpen(false)}>
          <PairingPanel session={session} />
        </Modal>
      )}
    </div>
  );
}
