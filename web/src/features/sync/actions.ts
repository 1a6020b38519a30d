// The actions behind the Sync page's buttons: turn on, change what syncs, run, cancel, stop syncing,
// open the folder, and the on-demand drive and offline-cache actions.
import { errorText } from '../../api/client';
import { formatBytes } from '../../kit/format';
import * as native from '../../native/commands';
import type { SyncPorts, SyncProgress, SyncRunContext } from './engine';
import type { SyncRuns } from './runs';
import {
  cleanUpLegacyDrive,
  clearSyncFolder,
  freeCacheSpace,
  getDefaultSyncDir,
  listFreeDriveLetters,
  mountOnDemandDrive,
  readOnDemandLetter,
  readSelection,
  readSyncRoot,
  restoreSettings,
  saveSelection,
  setSyncRoot,
  unmountOnDemandDrive,
  type SyncSelection,
} from './settings';
import { syncView, updateSyncView } from './store';

export const CHANGE_SELECTION_QUESTION =
  'Items you remove from the selection will be taken off this PC. They stay safe in your Korvane Drive (and are still reachable via the on-demand drive). Continue?';
export const CHANGE_SELECTION_TITLE = 'Change what syncs';
export const MOUNT_FAILED = 'Could not mount the on-demand drive.';

export interface SyncActionDeps {
  runs: SyncRuns;
  token(): string | null;
  /** A stable key of the signed-in account: the stored sync state belongs to one account. */
  account(): string | null;
  showNotice(text: string): void;
  confirm(message: string, title: string): Promise<boolean>;
  /** Reads the offline cache's size again (not awaited). */
  refreshCacheSize(): void;
  /** Replaces the engine's ports (the folder, transfers, feed, storage); the app's own by default. */
  ports?: Partial<SyncPorts>;
}

export interface SyncActions {
  turnOnSync(selection: SyncSelection): Promise<void>;
  changeSyncSelection(selection: SyncSelection): Promise<void>;
  /** "Sync now": ignored while a run is under way. */
  runNow(): void;
  /** "Cancel". */
  stopRun(): void;
  stopSyncing(): void;
  openFolder(): void;
  mount(letter: string): Promise<void>;
  unmount(): Promise<void>;
  freeUpSpace(): Promise<void>;
  refreshFreeLetters(): Promise<void>;
}

export function createSyncActions(deps: SyncActionDeps): SyncActions {
  const report = (progress: SyncProgress) => updateSyncView({ progress });

  function startSyncRun(root: string): void {
    const token = deps.token();
    const account = deps.account();
    if (token === null || account === null) return;
    // Until the run begins (it may wait for the end of a superseded one) the card reads as checking.
    updateSyncView({ progress: { state: 'running', downloaded: 0, total: 0, message: 'Checking for changes…' } });
    const context: SyncRunContext = { selection: syncView().selection, account };
    if (deps.ports) context.ports = deps.ports;
    deps.runs.start(token, root, context, report);
  }

  return {
    async turnOnSync(selection) {
      if (deps.token() === null) return;
      saveSelection(selection);
      updateSyncView({ selection });
      let path: string;
      try {
        path = await getDefaultSyncDir();
      } catch {
        return; // Nothing to show: the selection stays stored for the next try.
      }
      setSyncRoot(path); // Also ends any run still going for an earlier root.
      updateSyncView({ root: path, progress: null });
      startSyncRun(path);
    },

    async changeSyncSelection(selection) {
      const root = syncView().root;
      if (root !== null && !(await deps.confirm(CHANGE_SELECTION_QUESTION, CHANGE_SELECTION_TITLE))) return;
      saveSelection(selection); // Also ends the run under way, chosen for the old selection.
      updateSyncView({ selection });
      const current = syncView().root;
      if (current !== null) startSyncRun(current);
    },

    runNow() {
      const root = syncView().root;
      if (root === null || deps.runs.busy()) return;
      startSyncRun(root);
    },

    stopRun() {
      deps.runs.cancel();
    },

    stopSyncing() {
      clearSyncFolder(); // Also ends the run under way: it writes and reports nothing more.
      deps.runs.forgetCancel();
      updateSyncView({ root: null, progress: null });
    },

    openFolder() {
      const root = syncView().root;
      if (root !== null) native.openPath(root).catch(() => undefined);
    },

    async mount(letter) {
      const token = deps.token();
      if (token === null) return;
      try {
        await mountOnDemandDrive(token, letter);
        updateSyncView({ vfsLetter: letter });
        deps.refreshCacheSize();
      } catch (err) {
        deps.showNotice(errorText(err, MOUNT_FAILED));
      }
    },

    async unmount() {
      await unmountOnDemandDrive();
      updateSyncView({ vfsLetter: null });
      deps.refreshCacheSize();
    },

    async freeUpSpace() {
      let freed: number;
      try {
        freed = await freeCacheSpace();
      } catch {
        return;
      }
      deps.refreshCacheSize();
      deps.showNotice(freed > 0 ? `Freed ${formatBytes(freed)} on this PC.` : 'Nothing to free up.');
    },

    async refreshFreeLetters() {
      try {
        updateSyncView({ freeLetters: await listFreeDriveLetters() });
      } catch {
        // The previous list stays.
      }
    },

  };
}

/**
 * The settings chain of page start: client.json restored, the older drive cleaned up, then the sync
 * folder, selection and drive letter read into the page's state. Starts no run.
 */
export async function loadSyncSettings(): Promise<void> {
  await restoreSettings();
  await cleanUpLegacyDrive();
  updateSyncView({ root: readSyncRoot(), selection: readSelection(), vfsLetter: readOnDemandLetter() });
}
