// The sync state stored between runs: the records ("kx:sync:nodes"), the account's folder map
// ("kx:sync:folders") and the feed cursor ("kx:sync:cursor"). Each value carries the account and the
// sync root it belongs to; a value of another account or root reads as absent, so a new sign-in or an
// adopted folder never runs on someone else's records. All three are in the compact form of codec.ts.
import { STORAGE_KEYS } from '../../../native/localStore';
import { decodeFolders, decodeNodes, decodeText, encodeFolders, encodeNodes, encodeText } from './codec';
import { supersedeRuns } from './control';
import type { StoragePort, SyncFolderEntry, SyncNode } from './types';

const FORM = 'K2';

export interface StateOwner {
  account: string;
  root: string;
}

export interface StoredSyncState {
  nodes: Map<string, SyncNode>;
  folders: Map<string, SyncFolderEntry>;
  cursor: string | null;
}

export type StoreResult = { ok: true } | { ok: false; error: string };

export const STORAGE_FULL_TEXT =
  'Your sync folder has more files than this computer can keep track of, so sync stopped before changing anything more. Choose fewer folders to sync.';

export const browserStorage: StoragePort = {
  get(key) {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key, value) {
    window.localStorage.setItem(key, value);
  },
  remove(key) {
    try {
      window.localStorage.removeItem(key);
    } catch {
      // The value stays unreadable either way.
    }
  },
};

/** Whose the stored values are: each value starts with the form tag and carries this header inside. */
function header(owner: StateOwner): string {
  return JSON.stringify([owner.account, owner.root]);
}

function read<T>(storage: StoragePort, key: string, decode: (text: string, head: string) => T, owner: StateOwner): T | null {
  const text = storage.get(key);
  if (text === null || !text.startsWith(FORM)) return null;
  try {
    return decode(text.slice(FORM.length), header(owner));
  } catch {
    // Damaged, or another account's or root's: reads as absent. The next run reads the whole feed and
    // adopts what matches.
    return null;
  }
}

export function loadSyncState(storage: StoragePort, owner: StateOwner): StoredSyncState {
  const cursor = read(storage, STORAGE_KEYS.syncCursor, decodeText, owner);
  return {
    nodes: read(storage, STORAGE_KEYS.syncNodes, decodeNodes, owner) ?? new Map<string, SyncNode>(),
    folders: read(storage, STORAGE_KEYS.syncFolders, decodeFolders, owner) ?? new Map<string, SyncFolderEntry>(),
    cursor: cursor === null || cursor === '' ? null : cursor,
  };
}

function write(storage: StoragePort, key: string, value: string): StoreResult {
  try {
    storage.set(key, value);
    return { ok: true };
  } catch {
    // The store keeps its previous value when a write does not fit.
    return { ok: false, error: STORAGE_FULL_TEXT };
  }
}

export function storeNodes(storage: StoragePort, owner: StateOwner, nodes: ReadonlyMap<string, SyncNode>): StoreResult {
  return write(storage, STORAGE_KEYS.syncNodes, FORM + encodeNodes(nodes, header(owner)));
}

export function storeFolders(
  storage: StoragePort,
  owner: StateOwner,
  folders: ReadonlyMap<string, SyncFolderEntry>,
): StoreResult {
  return write(storage, STORAGE_KEYS.syncFolders, FORM + encodeFolders(folders, header(owner)));
}

export function storeCursor(storage: StoragePort, owner: StateOwner, cursor: string): StoreResult {
  return write(storage, STORAGE_KEYS.syncCursor, FORM + encodeText(cursor, header(owner)));
}

/**
 * What a settings change clears: "root" (a new sync root, or Stop syncing) removes the cursor, the
 * records and the folder map; "selection" (a new selection) removes the cursor only. Either way a run
 * under way is superseded: it writes and reports nothing more.
 */
export function clearSyncState(scope: 'root' | 'selection', storage: StoragePort = browserStorage): void {
  supersedeRuns();
  storage.remove(STORAGE_KEYS.syncCursor);
  if (scope === 'root') {
    storage.remove(STORAGE_KEYS.syncNodes);
    storage.remove(STORAGE_KEYS.syncFolders);
  }
}
