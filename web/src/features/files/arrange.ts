// What a list shows: folders first, then the files that pass the filters, each sorted by the chosen
// column. Runs on every draw over the lists in memory; no request is made for it.
import type { FileRecord, FolderRecord } from '../../api/records';
import type { SortKey, ViewPrefs } from '../../app/context';
import { filtersApply, type Route } from '../../app/routes';
import { matchesDateFilter, matchesKindFilter } from '../../kit/fileKind';
import { runToEnd, YIELD_EVERY, type Steps } from '../../kit/slices';
import { sortByNumberSteps, sortByTextSteps } from '../../kit/sortItems';

const collator = new Intl.Collator();

interface Sortable {
  name: string;
  createdAt?: string | null;
  size?: number;
}

/** One comparison for folders and files: names and dates as text, sizes as numbers (absent as 0). */
export function compareItems(a: Sortable, b: Sortable, key: SortKey, dir: 1 | -1): number {
  let result: number;
  if (key === 'size') result = (a.size ?? 0) - (b.size ?? 0);
  else if (key === 'date') result = collator.compare(a.createdAt ?? '', b.createdAt ?? '');
  else result = collator.compare(a.name, b.name);
  return result * dir;
}

/** The items in the order compareItems gives (a stable sort), without calling it for every step. */
function sortedSteps<T extends Sortable>(items: readonly T[], key: SortKey, dir: 1 | -1): Steps<T[]> {
  if (key === 'size') return sortByNumberSteps(items, (item) => item.size ?? 0, dir);
  if (key === 'date') return sortByTextSteps(items, (item) => String(item.createdAt ?? ''), collator, dir);
  return sortByTextSteps(items, (item) => item.name, collator, dir);
}

export interface Arranged {
  folders: FolderRecord[];
  files: FileRecord[];
  /** Ids of the shown folders, then of the shown files, in shown order. */
  orderedIds: string[];
}

export interface ArrangeInput {
  route: Route;
  folders: readonly FolderRecord[];
  files: readonly FileRecord[];
  prefs: Pick<ViewPrefs, 'sortKey' | 'sortDir' | 'kindFilter' | 'dateFilter'>;
  /** Text typed in the search box where it narrows the loaded list by name (Recent, Starred). */
  nameQuery?: string;
  nowMs?: number;
}

/** Routes whose search box narrows the list already shown instead of searching the account. */
export const NAME_FILTER_ROUTES: ReadonlySet<Route> = new Set<Route>(['recent', 'starred']);

function nameMatcher(route: Route, query: string): ((item: { name: string }) => boolean) | null {
  const needle = query.trim().toLocaleLowerCase();
  if (needle === '' || !NAME_FILTER_ROUTES.has(route)) return null;
  return (item) => item.name.toLocaleLowerCase().includes(needle);
}

export function arrange(input: ArrangeInput): Arranged {
  return runToEnd(arrangeSteps(input));
}

/** arrange as a step function, for lists long enough to be arranged in slices. */
export function* arrangeSteps({ route, folders, files, prefs, nameQuery = '', nowMs = Date.now() }: ArrangeInput): Steps<Arranged> {
  const { sortKey, sortDir, kindFilter, dateFilter } = prefs;
  const filtering = filtersApply(route, files.length) && (kindFilter !== 'all' || dateFilter !== 'any');
  const named = nameMatcher(route, nameQuery);
  let shownFiles: readonly FileRecord[] = files;
  if (filtering || named !== null) {
    const kept: FileRecord[] = [];
    for (let i = 0; i < files.length; i += 1) {
      const f = files[i] as FileRecord;
      if ((!filtering || (matchesKindFilter(f, kindFilter) && matchesDateFilter(f, dateFilter, nowMs))) && (named === null || named(f))) kept.push(f);
      if (i % YIELD_EVERY === 0) yield;
    }
    shownFiles = kept;
  }
  const shownFolders = yield* sortedSteps(named === null ? folders : folders.filter(named), sortKey, sortDir);
  const sortedFiles = yield* sortedSteps(shownFiles, sortKey, sortDir);
  const orderedIds = shownFolders.map((f) => f.id);
  for (let i = 0; i < sortedFiles.length; i += 1) {
    orderedIds.push((sortedFiles[i] as FileRecord).id);
    if (i % YIELD_EVERY === 0) yield;
  }
  return { folders: shownFolders, files: sortedFiles, orderedIds };
}

/** A click on a sortable header: the same key flips the direction, another key sorts ascending. */
export function nextSort(prefs: Pick<ViewPrefs, 'sortKey' | 'sortDir'>, key: SortKey): Pick<ViewPrefs, 'sortKey' | 'sortDir'> {
  return prefs.sortKey === key ? { sortKey: key, sortDir: prefs.sortDir === 1 ? -1 : 1 } : { sortKey: key, sortDir: 1 };
}
