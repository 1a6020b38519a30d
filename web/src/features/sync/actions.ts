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
  readSyncOwner,
  readSyncRoot,
  restoreSettings,
  saveSelection,
  setSyncOwner,
  setSyncRoot,
  unmountOnDemandDrive,
  type SyncSelection,
} from './settings';
import { browserStorage, recordsAccount } from './engine/state';
import { syncView, updateSyncView } from './store';

export const CHANGE_SELECTION_QUESTION =
  'Items you remove from the selection will be taken off this computer. They stay safe in your Korvane Drive (and are still reachable in this app and on the web). Continue?';
export const CHANGE_SELECTION_TITLE = 'Change what syncs';
export const MOUNT_FAILED = 'Could not mount the on-demand drive.';
export const FOLDER_QUESTION_TITLE = 'Sync this folder with this account?';

function files(n: number): string {
  return n === 1 ? '1 file' : `${n} files`;
}

/**
 * The question before a folder holding files is synced with an account it was not synced with:
 * another account's (n may be unknown when the folder could not be listed), or nobody's known.
 */
export function folderQuestion(root: string, n: number | null, anotherAccount: boolean): string {
  if (anotherAccount) {
    const held = n === null ? 'files' : files(n);
    return `The folder “${root}” holds ${held} synced with another Korvane Drive account. If you turn on sync for this account, they can be uploaded into its Korvane Drive. To keep them apart, choose No and move them out of the folder first. Continue?`;
  }
  return `The folder “${root}” already holds ${files(n ?? 0)}. If you turn on sync, they can be uploaded into your Korvane Drive. Continue?`;
}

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

/** The files of a folder that sync would take up (unmarked, not unfinished downloads); null when it cannot be listed. */
async function countFiles(root: string): Promise<number | null> {
  try {
    const entries = await native.scanDir(root);
    return entries.filter((entry) => entry.issue === undefined && !entry.relPath.endsWith('.kxpart')).length;
  } catch {
    return null;
  }
}

/** The account another than this one that the folder belongs to, or whose records are stored for it. */
function otherAccountOf(root: string, account: string): string | null {
  const owner = readSyncOwner();
  const known = owner !== null && owner.root === root ? owner.account : recordsAccount(browserStorage, root);
  return known === null || known === account ? null : known;
}

/**
 * After a sign-in: a sync folder that belongs to another account is no longer synced (sync is off
 * until turned on again, which asks). Answers whether it turned sync off.
 */
export function syncOffForAnotherAccount(account: string | null): boolean {
  const root = readSyncRoot();
  if (account === null || root === null || otherAccountOf(root, account) === null) return false;
  clearSyncFolder(); // Also ends any run still going for the other account.
  updateSyncView({ root: null, progress: null });
  return true;
}

export function createSyncActions(deps: SyncActionDeps): SyncActions {
  const report = (progress: SyncProgress) => updateSyncView({ progress });
  // A question about the folder is open: further starts wait for its answer instead of asking again.
  let asking = false;

  /**
   * Whether the folder may be synced with the account: it is the account's own, it holds nothing
   * that could be another account's, or the user says so when asked.
   */
  async function mayUse(root: string, account: string): Promise<boolean> {
    const owner = readSyncOwner();
    if (owner !== null && owner.root === root && owner.account === account) return true;
    const other = otherAccountOf(root, account) !== null;
    // An older folder with this account's records and no owner yet is the account's own.
    if (!other && recordsAccount(browserStorage, root) === account) return true;
    const held = await countFiles(root);
    if (held === 0 || (!other && held === null)) return true;
    if (asking) return false;
    asking = true;
    try {
      return await deps.confirm(folderQuestion(root, held, other), FOLDER_QUESTION_TITLE);
    } finally {
      asking = false;
    }
  }

  /**
   * Whether account is still the one signed in, with a token: an answer (or a folder count) may
   * come after a sign-out, an expired session or another account's sign-in.
   */
  function stillSignedIn(account: string): boolean {
    return deps.account() === account && deps.token() !== null;
  }

  async function startSyncRun(root: string): Promise<void> {
    const account = deps.account();
    if (deps.token() === null || account === null) return;
    const owner = readSyncOwner();
    if (owner === null || owner.root !== root || owner.account !== account) {
      if (!(await mayUse(root, account)) || syncView().root !== root || !stillSignedIn(account)) return;
      setSyncOwner(root, account);
    }
    // The token of the account signed in now (a renewed session has a new one).
    const token = deps.token();
    if (token === null || deps.account() !== account) return;
    // Until the run begins (it may wait for the end of a superseded one) the card reads as checking.
    updateSyncView({ progress: { state: 'running', downloaded: 0, total: 0, message: 'Checking for changes…' } });
    const context: SyncRunContext = { selection: syncView().selection, account };
    if (deps.ports) context.ports = deps.ports;
    deps.runs.start(token, root, context, report);
  }

  return {
    async turnOnSync(selection) {
      const account = deps.account();
      if (deps.token() === null || account === null) return;
      saveSelection(selection);
      updateSyncView({ selection });
      let path: string;
      try {
        path = await getDefaultSyncDir();
      } catch {
        return; // Nothing to show: the selection stays stored for the next try.
      }
      // A folder holding another account's files (or files synced with nobody yet) is synced only
      // when the user says so; No leaves sync off, and so does any answer once the account changed.
      if (!(await mayUse(path, account)) || !stillSignedIn(account)) return;
      setSyncRoot(path); // Also ends any run still going for an earlier root.
      setSyncOwner(path, account);
      updateSyncView({ root: path, progress: null });
      await startSyncRun(path);
    },

    async changeSyncSelection(selection) {
      const root = syncView().root;
      if (root !== null && !(await deps.confirm(CHANGE_SELECTION_QUESTION, CHANGE_SELECTION_TITLE))) return;
      saveSelection(selection); // Also ends the run under way, chosen for the old selection.
      updateSyncView({ selection });
      const current = syncView().root;
      if (current !== null) await startSyncRun(current);
    },

    runNow() {
      const root = syncView().root;
      if (root === null || deps.runs.busy()) return;
      void startSyncRun(root);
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
      deps.showNotice(freed > 0 ? `Freed ${formatBytes(freed)} on this computer.` : 'Nothing to free up.');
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
