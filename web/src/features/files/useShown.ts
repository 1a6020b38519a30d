// The items the current view shows, derived from the loaded lists and the view's sort and filters;
// only an answer loaded for this very place counts, and only while its last load did not fail. The
// list area, the table bar and the details rail all ask for them while one draw runs: the list is
// arranged once for them all, and again only when the list, the route, the sort, the filters or the
// name filter change. A long list is arranged in slices between frames: until its new order is
// ready, the order it had stays on screen (nothing, the first time).
import { useSyncExternalStore } from 'react';
import type { FileRecord, FolderRecord, SharedWithMeEntry } from '../../api/records';
import { useMainWindow, type MainWindowApi, type Selection, type ViewPrefs } from '../../app/context';
import type { Route } from '../../app/routes';
import { runInSlices } from '../../kit/slices';
import { arrange, arrangeSteps, NAME_FILTER_ROUTES, type Arranged } from './arrange';
import { asListData, type ListData } from './loaders';
import { isAllOf } from './selection';

export interface Shown {
  /** False until an answer for this place has landed (and, for a long list, been arranged once). */
  loaded: boolean;
  folders: FolderRecord[];
  files: FileRecord[];
  entries: SharedWithMeEntry[];
  orderedIds: string[];
  selectedFolders: FolderRecord[];
  selectedFiles: FileRecord[];
}

/** Lists of more items than this are arranged in slices, a few milliseconds at a time. */
export const ARRANGE_IN_SLICES_FROM = 5000;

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

/** What an arrangement is made for. */
interface ArrangeFor {
  route: Route;
  prefs: ArrangePrefs;
  nameQuery: string;
}

function sameFor(a: ArrangeFor, b: ArrangeFor): boolean {
  return (
    a.route === b.route &&
    a.nameQuery === b.nameQuery &&
    a.prefs.sortKey === b.prefs.sortKey &&
    a.prefs.sortDir === b.prefs.sortDir &&
    a.prefs.kindFilter === b.prefs.kindFilter &&
    a.prefs.dateFilter === b.prefs.dateFilter
  );
}

interface Derived {
  made: ArrangeFor;
  arranged: Arranged;
  /** The last Shown handed out, with the selection it was made for. */
  shown: Shown | null;
  selection: Selection | null;
}

interface ListState {
  /** The last arrangement finished for this list. */
  done: Derived | null;
  /** The arrangement under way in slices, if any. */
  pending: ArrangeFor | null;
}

// One state per loaded list, gone with it: a list that is no longer held frees its arrangements.
const states = new WeakMap<ListData, ListState>();

// Arrangements finished in slices tell the views to draw again.
let finished = 0;
const listeners = new Set<() => void>();
function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
const finishedCount = () => finished;

function startInSlices(list: ListData, state: ListState, made: ArrangeFor): void {
  state.pending = made;
  const steps = arrangeSteps({ route: made.route, folders: list.folders, files: list.files, prefs: made.prefs, nameQuery: made.nameQuery });
  void runInSlices(steps, () => state.pending === made).then((arranged) => {
    if (arranged === null || state.pending !== made) return;
    state.pending = null;
    state.done = { made, arranged, shown: null, selection: null };
    finished += 1;
    for (const listener of [...listeners]) listener();
  });
}

function derivedFor(list: ListData, made: ArrangeFor): Derived | null {
  let state = states.get(list);
  if (state === undefined) {
    state = { done: null, pending: null };
    states.set(list, state);
  }
  if (state.done !== null && sameFor(state.done.made, made)) {
    state.pending = null;
    return state.done;
  }
  if (list.folders.length + list.files.length < ARRANGE_IN_SLICES_FROM) {
    state.done = { made, arranged: arrange({ ...made, folders: list.folders, files: list.files }), shown: null, selection: null };
    return state.done;
  }
  if (state.pending === null || !sameFor(state.pending, made)) startInSlices(list, state, made);
  return state.done;
}

/** The shown items of the place for this view state and selection, derived once per change. */
export function shownItems(list: ListData | null, route: Route, prefs: ArrangePrefs, query: string, selection: Selection): Shown {
  if (list === null) return NOT_LOADED;
  // Only Recent and Starred narrow their list by the search text; elsewhere typing arranges nothing.
  const made: ArrangeFor = {
    route,
    prefs: { sortKey: prefs.sortKey, sortDir: prefs.sortDir, kindFilter: prefs.kindFilter, dateFilter: prefs.dateFilter },
    nameQuery: NAME_FILTER_ROUTES.has(route) ? query : '',
  };
  const entry = derivedFor(list, made);
  if (entry === null) return NOT_LOADED;
  if (entry.shown !== null && entry.selection === selection) return entry.shown;
  const { arranged } = entry;
  const ids = selection.ids;
  const all = isAllOf(ids, arranged.orderedIds);
  entry.selection = selection;
  entry.shown = {
    loaded: true,
    ...arranged,
    entries: list.entries ?? [],
    selectedFolders: all ? arranged.folders : ids.size === 0 ? [] : arranged.folders.filter((f) => ids.has(f.id)),
    selectedFiles: all ? arranged.files : ids.size === 0 ? [] : arranged.files.filter((f) => ids.has(f.id)),
  };
  return entry.shown;
}

export function useShown(): Shown {
  const mw = useMainWindow();
  useSyncExternalStore(subscribe, finishedCount);
  return shownItems(placeData(mw), mw.route, mw.prefs, mw.query, mw.selection);
}
