// The Data tab's paging row: what is shown of how many, what a header sort
// covers when it orders only this page, and first, previous, next and last page.
import { PAGE_SIZE, showingText } from './rules';

interface PagerProps {
  page: number;
  pages: number;
  shownRows: number;
  total: number | null;
  loading: boolean;
  sortNote?: string | null;
  onPage(page: number): void;
}

export function DataPager({ page, pages, shownRows, total, loading, sortNote, onPage }: PagerProps) {
  return (
    <div className="zdb-row zdb-data-pages" data-testid="data-pages">
      <span className="zdb-muted">{total === 0 ? 'No rows' : showingText(page, shownRows, total ?? (page - 1) * PAGE_SIZE + shownRows)}</span>
      {sortNote ? (
        <span className="zdb-page-sort" data-testid="page-sort-note">
          {sortNote}
        </span>
      ) : null}
      <span className="zdb-spacer" />
      <button type="button" disabled={page <= 1 || loading} onClick={() => onPage(1)}>
        «
      </button>
      <button type="button" disabled={page <= 1 || loading} onClick={() => onPage(page - 1)}>
        Prev
      </button>
      <span>{`Page ${page} of ${pages}`}</span>
      <button type="button" disabled={page >= pages || loading} onClick={() => onPage(page + 1)}>
        Next
      </button>
      <button type="button" disabled={page >= pages || loading} onClick={() => onPage(pages)}>
        »
      </button>
    </div>
  );
}
