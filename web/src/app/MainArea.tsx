// The main area: toolbar, table bar and the current route's view, or what stands in for it while
// no account is signed in or no screen draws the route yet.
import { Suspense, useEffect, useRef } from 'react';
import { LoadFailed } from '../kit/LoadFailed';
import { useSizeMarks, type SizeMarks } from '../kit/sizeMarks';
import { useMainWindow } from './context';
import { filtersApply, PAGE_ROUTES, ROUTE_LABELS } from './routes';
import { useScreens } from './screens';
import { TableBar } from './TableBar';
import { Toolbar } from './Toolbar';

export const SIGNED_OUT_TEXT = 'Sign in to see your Korvane Drive.';

/**
 * The widths at which the main column's toolbar and list give way (features/files: toolbar.css and
 * list.css): the list's columns one by one (the last first), the toolbar's labels, and at the least
 * widths the search box on a line of its own.
 */
export const MAIN_MARKS: SizeMarks = { width: [1030, 870, 800, 760, 730, 610, 510, 470] };

/** Whether the filter controls show: on My files, Recent and Starred, with files loaded for the place. */
function filtersShow(mw: ReturnType<typeof useMainWindow>, fileCount: ((data: unknown) => number) | undefined): boolean {
  const data = mw.viewData;
  if (data === null || data.route !== mw.route || fileCount === undefined || mw.viewFailure !== null) return false;
  return filtersApply(mw.route, fileCount(data.data));
}

function SignedOut() {
  const mw = useMainWindow();
  // A stored token is being checked: no signed-out text flashes before the account appears.
  if (mw.sessionChecking) return null;
  if (mw.offlineText !== null) return <LoadFailed text={mw.offlineText} onRetry={mw.retrySessionCheck} />;
  return <div className="empty">{SIGNED_OUT_TEXT}</div>;
}

export function MainArea() {
  const mw = useMainWindow();
  const table = useScreens();
  // A new place starts at the top of its list.
  const listRef = useRef<HTMLDivElement>(null);
  const mainRef = useRef<HTMLElement>(null);
  useSizeMarks(mainRef, MAIN_MARKS);
  const { route, currentFolderId, query } = mw;
  useEffect(() => {
    if (listRef.current) listRef.current.scrollTop = 0;
  }, [route, currentFolderId, query]);
  const view = table.routeView(mw.route);
  const page = PAGE_ROUTES.has(mw.route);
  let content;
  if (!page && mw.user === null) content = <SignedOut />;
  else if (view === null) content = <div className="empty">{ROUTE_LABELS[mw.route]}</div>;
  // A route whose lists could not be loaded says so in their place, whatever its view would draw.
  else if (view.load && mw.user !== null && mw.viewFailure !== null)
    content = <LoadFailed text={mw.viewFailure} onRetry={() => void mw.loadView()} busy={mw.viewBusy} />;
  else content = <view.component />;
  return (
    <main ref={mainRef} className="main">
      <Toolbar />
      <TableBar showFilters={filtersShow(mw, view?.fileCount)} selectionBar={view?.selectionBar} />
      <div ref={listRef} className="listwrap">
        <Suspense fallback={<div className="loading">Loading…</div>}>{content}</Suspense>
      </div>
    </main>
  );
}
