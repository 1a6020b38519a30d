// The main area of the list routes: My files (or search results), Recent, Starred, Shared, Shared
// with me and Trash.
import { useMainWindow } from '../../app/context';
import { ROUTE_LABELS } from '../../app/routes';
import { NAME_FILTER_ROUTES } from './arrange';
import { FileGrid } from './FileGrid';
import { FileList } from './FileList';
import { EmptyState, SharedWithMeTable, TrashNote } from './Parts';
import { useShown } from './useShown';

export function FilesView() {
  const mw = useMainWindow();
  const shown = useShown();
  const { route } = mw;
  if (mw.loading) return <div className="loading">Loading…</div>;
  if (!shown.loaded) return null;
  if (route === 'shared-with-me') {
    return shown.entries.length === 0 ? <EmptyState route={route} /> : <SharedWithMeTable entries={shown.entries} />;
  }
  const { folders, files, orderedIds } = shown;
  if (folders.length === 0 && files.length === 0) {
    const query = mw.query.trim();
    if (query !== '' && NAME_FILTER_ROUTES.has(route)) {
      return <div className="empty">No items in {ROUTE_LABELS[route]} match “{query}”.</div>;
    }
    return (
      <>
        {route === 'trash' && <TrashNote folders={folders} files={files} />}
        <EmptyState route={route} />
      </>
    );
  }
  return (
    <>
      {route === 'trash' && <TrashNote folders={folders} files={files} />}
      {mw.prefs.grid ? (
        <FileGrid folders={folders} files={files} orderedIds={orderedIds} />
      ) : (
        <FileList folders={folders} files={files} orderedIds={orderedIds} />
      )}
    </>
  );
}
