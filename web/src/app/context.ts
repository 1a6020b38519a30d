// The main window's state and actions as every screen sees them: useMainWindow().
import { createContext, useContext } from 'react';
import type { FolderRecord, StorageBreakdown, StorageUsage, UserRecord } from '../api/records';
import type { DateFilter, KindFilter } from '../kit/fileKind';
import type { BackupSource, BackupStatus } from '../native/records';
import type { BulkAction, ContextMenuItem, ItemAction, ItemTarget, SelectedItems, WindowAction } from './actions';
import type { Route } from './routes';

/** The account of this window's session; a new one starts at every sign-in and sign-out. */
export interface AccountSession {
  user: UserRecord | null;
  /** Grows by one at every sign-in and sign-out. A reply started under another epoch is dropped. */
  epoch: number;
}

/** The answer of the current route's load, with the place it was loaded for. */
export interface ViewData {
  route: Route;
  folderId: string | null;
  query: string;
  data: unknown;
}

/** A load of the lists that failed, with the place it was for and the sentence to show there. */
export interface ViewFailure {
  route: Route;
  folderId: string | null;
  query: string;
  text: string;
}

export type SortKey = 'name' | 'date' | 'size';

/** How lists are drawn; kept across routes, folders and searches. */
export interface ViewPrefs {
  sortKey: SortKey;
  sortDir: 1 | -1;
  kindFilter: KindFilter;
  dateFilter: DateFilter;
  grid: boolean;
}

export const DEFAULT_PREFS: ViewPrefs = { sortKey: 'name', sortDir: 1, kindFilter: 'all', dateFilter: 'any', grid: false };

export interface Selection {
  ids: ReadonlySet<string>;
  anchor: string | null;
}

/** How the start-up's session check ended while no account is signed in. */
export type StartState = 'checking' | 'ready' | 'offline';

export interface MainWindowApi {
  // The account
  user: UserRecord | null;
  session: AccountSession;
  /** True while the reply of a request started under `epoch` may still land. */
  isCurrentSession(epoch: number): boolean;
  /** Registers a clean-up run at sign-out (per-account state of a screen); answers its removal. */
  onSignOut(cleanUp: () => void): () => void;
  signIn(): void;
  signOut(): Promise<void>;
  /** True until the start-up's session check has answered (nothing is shown as signed out before). */
  sessionChecking: boolean;
  /** The sentence shown while the service could not be reached at start; null otherwise. */
  offlineText: string | null;
  retrySessionCheck(): void;

  // Where the window is
  route: Route;
  navigate(route: Route): void;
  folderPath: readonly FolderRecord[];
  currentFolderId: string | null;
  openFolder(folder: FolderRecord): void;
  /** Cuts the open path to its first `depth` folders (0 = My files). */
  cutPath(depth: number): void;
  /** Replaces the whole open path (for example a folder shared with the user). */
  setFolderPath(path: readonly FolderRecord[]): void;
  query: string;
  setQuery(text: string): void;

  // Loads
  /** Reloads the current route's lists and the usage figures; silent skips the loading state. */
  loadView(options?: { silent?: boolean }): Promise<void>;
  /** An import runs in the browser: the next window focus reloads the view with its loading state. */
  markImportPending(): void;
  viewData: ViewData | null;
  /** The current place's lists could not be loaded: the sentence shown in their place, else null. */
  viewFailure: string | null;
  loading: boolean;
  /** The current place's lists load now, shown or quiet: their Try again waits for it. */
  viewBusy: boolean;
  /** Grows by one at every Refresh: feature pages with lists of their own reload when it changes. */
  pageReloads: number;
  /** Refresh: the view and, on a feature page, that page's own list. */
  reloadPage(): void;
  usage: StorageUsage | null;
  /** The usage figures could not be loaded: the sentence the storage meter shows, else null. */
  usageFailure: string | null;
  /** The usage figures load now: the meter's Try again waits for it. */
  usageBusy: boolean;
  breakdown: StorageBreakdown | null;

  prefs: ViewPrefs;
  setPrefs(change: Partial<ViewPrefs>): void;

  // Selection
  selection: Selection;
  setSelection(selection: Selection): void;
  clearSelection(): void;

  // Drive state shown by the views
  pinnedIds: ReadonlySet<string>;
  driveAvailable: boolean;
  cacheSize: number;
  refreshPins(): void;

  // Backup runs (sources and the last status per source)
  backupSources: readonly BackupSource[];
  backupStatus: ReadonlyMap<string, BackupStatus>;
  reloadBackupSources(): void;

  // Messages and dialogs
  showNotice(text: string): void;
  /** Takes the toast away early when it still shows this text (what it said is no longer true). */
  dismissNotice(text: string): void;
  /** The native warning dialog with Yes and No; answers true for Yes. */
  confirmDialog(message: string, title: string): Promise<boolean>;
  openDialog(name: string, props?: unknown): void;
  /** Opens the one context menu at a point of the window (entries from the menu builders). */
  openContextMenu(x: number, y: number, items: ContextMenuItem[]): void;
  closeDialog(name: string): void;

  // Actions contributed by screens (absent ones answer false from has*)
  hasItemAction(action: ItemAction): boolean;
  runItemAction(action: ItemAction, target: ItemTarget): void;
  hasBulkAction(action: BulkAction): boolean;
  runBulkAction(action: BulkAction, items: SelectedItems): void;
  hasWindowAction(action: WindowAction): boolean;
  runWindowAction(action: WindowAction): void;
}

export const MainWindowContext = createContext<MainWindowApi | null>(null);

/** The main window of the screen being drawn. Only inside the window. */
export function useMainWindow(): MainWindowApi {
  const value = useContext(MainWindowContext);
  if (value === null) throw new Error('useMainWindow is used outside the main window');
  return value;
}
