// The items the current view shows, derived at every draw from the loaded lists and the view's
// sort and filters; only an answer loaded for this very place counts, and only while its last load
// did not fail.
import { useMemo } from 'react';
import type { FileRecord, FolderRecord, SharedWithMeEntry } from '../../api/records';
import { useMainWindow, type MainWindowApi } from '../../app/context';
import { arrange } from './arrange';
import { asListData } from './loaders';

export interface Shown {
  /** False until an answer for this place has landed. */
  loaded: boolean;
  folders: FolderRecord[];
  files: FileRecord[];
  entries: SharedWithMeEntry[];
  orderedIds: string[];
  selectedFolders: FolderRecord[];
  selectedFiles: FileRecord[];
}

function placeData(mw: MainWindowApi) {
  const data = mw.viewData;
  // A place whose last load failed shows nothing of an earlier answer (nor selects from it).
  if (data === null || data.route !== mw.route || mw.viewFailure !== null) return null;
  if (mw.route === 'files') {
    const query = mw.query.trim();
    if (data.query !== query) return null;
    if (query === '' && data.folderId !== mw.currentFolderId) return null;
  }
  return asListData(data.data);
}

export function useShown(): Shown {
  const mw = useMainWindow();
  const list = placeData(mw);
  const { route, prefs, selection, query } = mw;
  const arranged = useMemo(
    () => (list === null ? null : arrange({ route, folders: list.folders, files: list.files, prefs, nameQuery: query })),
    [list, route, prefs, query],
  );
  return useMemo(() => {
    if (list === null || arranged === null) {
      return { loaded: false, folders: [], files: [], entries: [], orderedIds: [], selectedFolders: [], selectedFiles: [] };
    }
    const ids = selection.ids;
    return {
      loaded: true,
      ...arranged,
      entries: list.entries ?? [],
      selectedFolders: ids.size === 0 ? [] : arranged.folders.filter((f) => ids.has(f.id)),
      selectedFiles: ids.size === 0 ? [] : arranged.files.filter((f) => ids.has(f.id)),
    };
  }, [list, arranged, selection]);
}
