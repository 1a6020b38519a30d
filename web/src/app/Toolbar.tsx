// The toolbar: breadcrumbs (or the search's "Results for" with its way back), the route's buttons and
// the search box.
import { Fragment } from 'react';
import { CloudUploadIcon, NewFolderIcon, ScanIcon, SearchIcon } from '../kit/icons';
import { useMainWindow } from './context';
import { ROUTE_LABELS, type Route } from './routes';
import { useScreens } from './screens';

const SEARCH_ROUTES = new Set(['files', 'recent', 'starred']);

/** My files searches the whole account; Recent and Starred narrow their own list by name. */
function searchLabel(route: Route): string {
  return route === 'files' ? 'Search your Korvane Drive' : `Search ${ROUTE_LABELS[route]}`;
}

function Crumbs() {
  const mw = useMainWindow();
  const { route, folderPath } = mw;
  const searching = route === 'files' && mw.query.trim() !== '';
  if (searching) {
    const back = folderPath.at(-1)?.name ?? ROUTE_LABELS.files;
    return (
      <div className="crumbs">
        <span className="crumb here results" aria-current="location" title={`Results for “${mw.query.trim()}”`}>
          Results for “{mw.query.trim()}”
        </span>
        <button type="button" className="btn ghost sm" onClick={() => mw.setQuery('')}>
          Back to {back}
        </button>
      </div>
    );
  }
  if (route !== 'files') {
    return (
      <div className="crumbs">
        <span className="crumb here" aria-current="location">
          {ROUTE_LABELS[route]}
        </span>
      </div>
    );
  }
  const atRoot = folderPath.length === 0;
  return (
    <nav className="crumbs" aria-label="Folder path">
      <button type="button" className={atRoot ? 'crumb here' : 'crumb'} aria-current={atRoot ? 'location' : undefined} onClick={() => mw.cutPath(0)}>
        {ROUTE_LABELS.files}
      </button>
      {folderPath.map((folder, i) => {
        const last = i === folderPath.length - 1;
        return (
          <Fragment key={`${folder.id}:${i}`}>
            <span className="crumb-sep" aria-hidden="true">
              ›
            </span>
            <button
              type="button"
              className={last ? 'crumb folder here' : 'crumb folder'}
              aria-current={last ? 'location' : undefined}
              title={folder.name}
              onClick={() => mw.cutPath(i + 1)}
            >
              {folder.name}
            </button>
          </Fragment>
        );
      })}
    </nav>
  );
}

function FileButtons() {
  const mw = useMainWindow();
  const buttons = [
    { action: 'new-folder' as const, label: 'New folder', title: 'New folder', icon: <NewFolderIcon /> },
    { action: 'scan' as const, label: 'Scan', title: 'Scan a document from a connected scanner', icon: <ScanIcon /> },
    { action: 'import' as const, label: 'Import ↗', title: 'Import from OneDrive, Google Drive or Dropbox. Opens your browser.', icon: <CloudUploadIcon /> },
  ].filter((b) => mw.hasWindowAction(b.action));
  if (buttons.length === 0) return null;
  return (
    <div className="acts">
      {buttons.map((b) => (
        <button key={b.action} type="button" className="btn ghost sm" title={b.title} onClick={() => mw.runWindowAction(b.action)}>
          {b.icon}
          <span className="btn-tx">{b.label}</span>
        </button>
      ))}
    </div>
  );
}

export function Toolbar() {
  const mw = useMainWindow();
  const { toolbarButtons } = useScreens();
  const signedIn = mw.user !== null;
  const searching = mw.route === 'files' && mw.query.trim() !== '';
  const extra = signedIn ? toolbarButtons.filter((b) => b.routes.includes(mw.route)) : [];
  return (
    <div className="toolbar">
      <Crumbs />
      {extra.length > 0 && (
        <div className="acts">
          {extra.map(({ id, component: Button }) => (
            <Button key={id} />
          ))}
        </div>
      )}
      {signedIn && mw.route === 'files' && !searching && <FileButtons />}
      <div className="tsp" />
      {signedIn && SEARCH_ROUTES.has(mw.route) && (
        <div className="searchbox" role="search">
          <SearchIcon />
          <input
            type="search"
            aria-label={searchLabel(mw.route)}
            placeholder={searchLabel(mw.route)}
            value={mw.query}
            onChange={(e) => mw.setQuery(e.target.value)}
            onKeyDown={(e) => e.key === 'Escape' && mw.query !== '' && mw.setQuery('')}
          />
          {mw.query !== '' && (
            <button type="button" className="sx" title="Clear" aria-label="Clear" onClick={() => mw.setQuery('')}>
              ×
            </button>
          )}
        </div>
      )}
    </div>
  );
}
