import { Search } from "lucide-react";
import { CutWords } from "../shared/CutWords";
import { recordKindLine, recordResultLine, timeText, type HistoryPage } from "./history";

interface HistoryListProps {
  search: string;
  answer: HistoryPage | null;
  status: string | null;
  error: string;
  loading: boolean;
  page: number;
  selected: string | null;
  activeId: string | null;
  onSearch(text: string): void;
  onSelect(id: string): void;
  onPage(step: 1 | -1): void;
}

/** The searchable, paged list of saved matches and fixtures. */
export function HistoryList(props: HistoryListProps) {
  const { answer, loading, page } = props;
  return (
    <section className="panel history-list" aria-label="Saved matches and fixtures">
      <label className="field search-field">
        <span className="visually-hidden">Search match players or teams</span>
        <Search size={16} aria-hidden className="search-icon" />
        <input
          type="search"
          maxLength={80}
          placeholder="Search match players or teams"
          aria-label="Search match players or teams"
          value={props.search}
          onChange={(event) => props.onSearch(event.target.value)}
        />
      </label>
      {props.error !== "" && (
        <p className="alert error inline" role="alert">
          {props.error}
        </p>
      )}
      {props.status !== null && <p className="muted small">{props.status}</p>}
      {answer !== null && answer.records.length > 0 && (
        <ul className="record-list">
          {answer.records.map((record) => (
            <li key={record.id}>
              <button
                type="button"
                className="record-button"
                aria-pressed={record.id === props.selected}
                onClick={() => props.onSelect(record.id)}
              >
                <span className="record-kind small">{recordKindLine(record, props.activeId)}</span>
                <CutWords className="record-title" text={record.title} />
                <span className="record-result">{recordResultLine(record)}</span>
                <span className="muted small">{`Saved ${timeText(record.updated_at)}`}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      <nav className="pager" aria-label="History pages">
        <button
          type="button"
          className="button secondary compact"
          disabled={page === 0 || loading}
          onClick={() => props.onPage(-1)}
        >
          Previous records
        </button>
        <span className="muted small">{`Page ${page + 1}`}</span>
        <button
          type="button"
          className="button secondary compact"
          disabled={answer?.has_more !== true || loading}
          onClick={() => props.onPage(1)}
        >
          Next records
        </button>
      </nav>
    </section>
  );
}
