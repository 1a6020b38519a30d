// The window's routes: what the main area shows. Screens plug their views in per route (see screens.ts).

export type Route =
  | 'files'
  | 'recent'
  | 'starred'
  | 'shared'
  | 'shared-with-me'
  | 'trash'
  | 'photos'
  | 'memories'
  | 'signatures'
  | 'file-requests'
  | 'backups'
  | 'sync';

export const ROUTE_LABELS: Readonly<Record<Route, string>> = {
  files: 'My files',
  recent: 'Recent',
  starred: 'Starred',
  photos: 'Photos',
  memories: 'Memories',
  shared: 'Shared',
  'shared-with-me': 'Shared with me',
  trash: 'Trash',
  signatures: 'Signatures',
  'file-requests': 'File requests',
  backups: 'Backups',
  sync: 'Sync',
};

export const ROUTES: readonly Route[] = Object.keys(ROUTE_LABELS) as Route[];

export const START_ROUTE: Route = 'files';

/** Routes whose main area is a feature page, drawn signed in or not. */
export const PAGE_ROUTES: ReadonlySet<Route> = new Set<Route>([
  'sync',
  'backups',
  'file-requests',
  'signatures',
  'memories',
  'photos',
]);

/** Feature pages that show a list of their own: the table bar's Refresh reloads it (no layout choice). */
export const LIST_PAGE_ROUTES: ReadonlySet<Route> = new Set<Route>(['file-requests', 'signatures', 'memories', 'photos']);

export function isRoute(value: unknown): value is Route {
  return typeof value === 'string' && Object.hasOwn(ROUTE_LABELS, value);
}

/** Routes whose lists can be narrowed by the kind and date filters. */
export const FILTER_ROUTES: ReadonlySet<Route> = new Set<Route>(['files', 'recent', 'starred']);

/**
 * Whether the filters show, and so apply: on a filter route with files to filter. Elsewhere (Trash,
 * Shared) a filter set earlier never hides what the user cannot see being filtered.
 */
export function filtersApply(route: Route, baseFileCount: number): boolean {
  return FILTER_ROUTES.has(route) && baseFileCount > 0;
}
