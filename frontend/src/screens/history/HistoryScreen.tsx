import { RefreshCw } from "lucide-react";
import { useEffect, useReducer, useRef, useState } from "react";
import { apiRequest } from "../../session/api";
import { actionReady, type Session } from "../../session/useSession";
import { FixtureCardButton } from "../shared/card/FixtureCard";
import { HistoryList } from "./HistoryList";
import {
  Debouncer,
  historyReducer,
  INITIAL_HISTORY,
  listPath,
  listStatus,
  openButtonLabel,
  openHints,
  openStep,
  recordPath,
  recordTitle,
  restoreOutcome,
  SEARCH_DELAY_MS,
  timeText,
  type HistoryDetail,
  type HistoryPage,
} from "./history";
import { HistorySwitchDialog } from "./HistorySwitchDialog";
import { SavedRecordView } from "./SavedRecordView";
import "./history.css";

export interface HistoryScreenProps {
  session: Session;
  /** Called once the chosen record is the active one, to show it on the Match tab. */
  onOpened(): void;
}

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/** The desktop's History tab: saved matches and fixtures, and opening one of them. */
export function HistoryScreen({ session, onOpened }: HistoryScreenProps) {
  const [state, dispatch] = useReducer(historyReducer, INITIAL_HISTORY);
  const [debouncer] = useState(() => new Debouncer(SEARCH_DELAY_MS));
  // The id of a restore sent and not yet seen through (the banner may retry it).
  const awaited = useRef<string | null>(null);
  const { connection, connected, snapshot } = session;
  const revision = snapshot?.revision ?? null;
  const ready = actionReady(session);

  useEffect(() => () => debouncer.cancel(), [debouncer]);

  useEffect(() => {
    if (connection === null || !connected) return;
    let current = true;
    dispatch({ type: "list_loading" });
    apiRequest<HistoryPage>(connection, listPath(state.page, state.query)).then(
      (answer) => current && dispatch({ type: "list_loaded", answer }),
      (failure: unknown) => current && dispatch({ type: "list_failed", message: failureText(failure) }),
    );
    return () => {
      // A read for superseded parameters is dropped; the next one takes over.
      current = false;
      dispatch({ type: "list_idle" });
    };
  }, [connection, connected, revision, state.page, state.query, state.refresh]);

  useEffect(() => {
    const id = state.selected;
    if (connection === null || !connected || id === null) return;
    let current = true;
    apiRequest<HistoryDetail>(connection, recordPath(id)).then(
      (record) => current && dispatch({ type: "record_loaded", record: { ...record, id } }),
      (failure: unknown) => current && dispatch({ type: "record_failed", message: failureText(failure) }),
    );
    return () => {
      current = false;
    };
  }, [connection, connected, revision, state.selected, state.refresh]);

  const outcome = restoreOutcome({
    // eslint-disable-next-line react-hooks/refs -- the restore awaited is set by the click that sends it, before the answer renders
    awaited: awaited.current,
    busy: session.busy,
    uncertain: session.uncertain !== null,
    recordId: snapshot?.record_id ?? null,
    failedCommand: session.errorCommand?.type ?? null,
  });
  useEffect(() => {
    if (outcome === "waiting") return;
    awaited.current = null;
    if (outcome === "opened") onOpened();
  }, [outcome, onOpened]);

  const restore = async (id: string) => {
    awaited.current = id;
    dispatch({ type: "switch", open: false });
    if (await session.submit({ type: "restore_history", id })) {
      if (awaited.current === id) {
        awaited.current = null;
        onOpened();
      }
    }
  };

  const open = () => {
    const step = openStep(state.record, snapshot, actionReady(session));
    if (step.kind === "already_open") onOpened();
    if (step.kind === "confirm") dispatch({ type: "switch", open: true });
    if (step.kind === "restore" && state.record !== null) void restore(state.record.id);
  };

  const search = (text: string) => {
    dispatch({ type: "typed", text });
    debouncer.schedule(() => dispatch({ type: "search_settled" }));
  };

  const record = state.record;
  const active = record !== null && snapshot?.record_id === record.id;

  return (
    <section className="history-screen" aria-label="Match and fixture history">
      <header className="history-heading">
        <div>
          <h1 className="page-title">History</h1>
          <p className="muted">
            Saved matches and fixtures. Viewing a record leaves live scoring and graphics running.
          </p>
        </div>
        <button
          type="button"
          className="button secondary"
          disabled={!connected || state.loading}
          onClick={() => dispatch({ type: "refresh" })}
        >
          <RefreshCw size={16} aria-hidden />
          <span>Refresh history</span>
        </button>
      </header>
      <div className="history-columns">
        <HistoryList
          search={state.search}
          answer={state.answer}
          status={listStatus(state)}
          error={state.listError}
          loading={state.loading}
          page={state.page}
          selected={state.selected}
          activeId={snapshot?.record_id ?? null}
          onSearch={search}
          onSelect={(id) => dispatch({ type: "select", id })}
          onPage={(step) => dispatch({ type: "page", step })}
        />
        <section className="history-detail" aria-label="Saved record details">
          {state.recordError !== "" && (
            <div className="alert error banner" role="alert">
              <span>{state.recordError}</span>
              <button type="button" className="button secondary compact" onClick={() => dispatch({ type: "refresh" })}>
                Retry loading record
              </button>
            </div>
          )}
          {record !== null ? (
            <>
              <div className="panel record-head">
                <div>
                  <h2 className="record-heading">{recordTitle(record)}</h2>
                  <p className="muted small">{`Started ${timeText(record.created_at)}`}</p>
                </div>
                {record.fixture !== null && <FixtureCardButton fixture={record.fixture} game={record.game} />}
                <button type="button" className="button primary" disabled={!ready} onClick={open}>
                  {openButtonLabel(record, active)}
                </button>
                {openHints(record, active).map((hint) => (
                  <p key={hint} className="muted small record-hint">
                    {hint}
                  </p>
                ))}
              </div>
              <SavedRecordView key={record.id} record={record} />
            </>
          ) : (
            <div className="panel empty-state">
              {state.selected !== null ? (
                <p>Loading saved record…</p>
              ) : (
                <>
                  <p>Choose a match or fixture</p>
                  <p className="small">
                    Review scores, results, lineups, averages and recorded turns. Open a record to use the usual
                    corrections, fixture editors or scoring controls.
                  </p>
                </>
              )}
            </div>
          )}
        </section>
      </div>
      {state.switchOpen && record !== null && (
        <HistorySwitchDialog
          busy={!ready}
          onCancel={() => dispatch({ type: "switch", open: false })}
          onConfirm={() => void restore(record.id)}
        />
      )}
    </section>
  );
}
