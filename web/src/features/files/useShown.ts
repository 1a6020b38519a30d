// The items the current view shows, derived from the loaded lists and the view's sort and filters;
// only an answer loaded for this very place counts, and only while its last load did not fail. The
// list area, the table bar and the details rail all ask for them while one draw runs: the list is
// arranged once for them all (a sort of 100,000 items is felt), and again only when the list, the
// route, the sort, the filters or the name filter change.
import type { FileRecord, FolderRecord, SharedWithMeEntry } from '../../api/records';
import { useMainWindow, type MainWindowApi, type Selection, type ViewPrefs } from '../../app/context';
import type { Route } from '../../app/routes';
import { arrange, NAME_FILTER_ROUTES, type Arranged } from './arrange';
import { asListData, type ListData } from './loaders';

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

const NOT_LOADED: Shown = {
  loaded: false,
  folders: [],
  files: [],
  entries: [],
  orderedIds: [],
  selectedFolders: [],
  selectedFiles: [],
};

function placeData(mw: MainWindowApi): ListData | null {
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

type ArrangePrefs = Pick<ViewPrefs, 'sortKey' | 'sortDir' | 'kindFilter' | 'dateFilter'>;

interface Derived {
  /** What the arrangement was made for. */
  route: Route;
  prefs: ArrangePrefs;
  nameQuery: string;
  arranged: Arranged;
  /** The last Shown handed out, with the selection it was made for. */
  shown: Shown | null;
  selection: Selection | null;
}

// One entry per loaded list, gone with it: a list that is no longer held frees its arrangement.
const derived = new WeakMap<ListData, Derived>();

function samePrefs(a: ArrangePrefs, b: ArrangePrefs): boolean {
  return a.sortKey === b.sortKey && a.sortDir === b.sortDir && a.kindFilter === b.kindFilter && a.dateFilter === b.dateFilter;
}

function arrangedFor(list: ListData, route: Route, prefs: ArrangePrefs, query: string): Derived {
  // Only Recent and Starred narrow their list by the search text; elsewhere typing arranges nothing.
  const nameQuery = NAME_FILTER_ROUTES.has(route) ? query : '';
  const held = derived.get(list);
  if (held !== undefined && held.route === route && held.nameQuery === nameQuery && samePrefs(held.prefs, prefs)) return held;
  const entry: Derived = {
    route,
    prefs: { sortKey: prefs.sortKey, sortDir: prefs.sortDir, kindFilter: prefs.kindFilter, dateFilter: prefs.dateFilter },
    nameQuery,
    arranged: arrange({ route, folders: list.folders, files: list.files, prefs, nameQuery }),
    shown: null,
    selection: null,
  };
  derived.set(list, entry);
  return entry;
}

/** The shown items of the place for this view state and selection, derived once per change. */
export function shownItems(list: ListData | null, route: Route, prefs: ArrangePrefs, query: string, selection: Selection): Shown {
  if (list === null) return NOT_LOADED;
  const entry = arrangedFor(list, route, prefs, query);
  if (entry.shown !== null && entry.selection === selection) return entry.shown;
  const { arranged } = entry;
  const ids = selection.ids;
  entry.selection = selection;
  entry.shown = {
    loaded: true,
    ...arranged,
    entries: list.entries ?? [],
    selectedFolders: ids.size === 0 ? [] : arranged.folders.filter((f) => ids.has(f.id)),
    selectedFiles: ids.size === 0 ? [] : arranged.files.filter((f) => ids.has(f.id)),
  };
  return entry.shown;
}

export function useShown(): Shown {
  const mw = useMainWindow();
  return shownItems(placeData(mw), mw.route, mw.prefs, mw.query, mw.selection);
}
