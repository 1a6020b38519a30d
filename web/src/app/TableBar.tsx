// The bar above lists: the kind and date filters (only where they apply) or, while something is
// selected, the route's selection bar in their place; then Refresh and the layout. Its height is fixed,
// so selecting moves no row of the list. Feature pages draw their own controls; those with a list of
// their own (File requests, Signatures, Memories, Photos) keep Refresh, which reloads that list, and
// have no layout choice.
import type { ComponentType, ReactNode } from 'react';
import { DATE_FILTERS, KIND_FILTERS, type DateFilter, type KindFilter } from '../kit/fileKind';
import { GridIcon, ListIcon, SyncIcon } from '../kit/icons';
import { useMainWindow } from './context';
import { LIST_PAGE_ROUTES, PAGE_ROUTES } from './routes';

export interface TableBarProps {
  showFilters: boolean;
  selectionBar?: ComponentType<{ otherwise: ReactNode }> | undefined;
}

export function TableBar({ showFilters, selectionBar: SelectionBar }: TableBarProps) {
  const mw = useMainWindow();
  const { prefs, setPrefs } = mw;
  if (mw.user === null) return null;
  const listPage = LIST_PAGE_ROUTES.has(mw.route);
  if (PAGE_ROUTES.has(mw.route) && !listPage) return null;
  const filters = showFilters && (
    <>
      <select
        className="select"
        title="Filter files by type"
        aria-label="Filter files by type"
        value={prefs.kindFilter}
        onChange={(e) => setPrefs({ kindFilter: e.target.value as KindFilter })}
      >
        {KIND_FILTERS.map((f) => (
          <option key={f.key} value={f.key}>
            {f.key === 'all' ? 'All types' : f.label}
          </option>
        ))}
      </select>
      <select
        className="select"
        title="Filter files by date added"
        aria-label="Filter files by date added"
        value={prefs.dateFilter}
        onChange={(e) => setPrefs({ dateFilter: e.target.value as DateFilter })}
      >
        {DATE_FILTERS.map((f) => (
          <option key={f.key} value={f.key}>
            {f.label}
          </option>
        ))}
      </select>
    </>
  );
  return (
    <div className="tablebar">
      {SelectionBar ? <SelectionBar otherwise={filters} /> : filters}
      <div className="tsp" />
      <button
        type="button"
        className={mw.loading ? 'iact spinning' : 'iact'}
        title="Refresh"
        aria-label="Refresh"
        onClick={() => mw.reloadPage()}
      >
        <SyncIcon />
      </button>
      {!listPage && (
        <button
          type="button"
          className="iact"
          title={prefs.grid ? 'List view' : 'Grid view'}
          aria-label={prefs.grid ? 'List view' : 'Grid view'}
          onClick={() => setPrefs({ grid: !prefs.grid })}
        >
          {prefs.grid ? <ListIcon /> : <GridIcon />}
        </button>
      )}
    </div>
  );
}
