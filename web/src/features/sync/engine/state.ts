// The sync state stored between runs: the records ("kx:sync:nodes"), the account's folder map
// ("kx:sync:folders"), the feed cursor ("kx:sync:cursor") and the account changes a run could not
// apply yet ("kx:sync:parked"). Each value carries the account and the sync root it belongs to; a
// value of another account or root reads as absent, so a new sign-in or an adopted folder never runs
// on someone else's records. All four are in the compact form of codec.ts. Besides them, the account
// the sync folder belongs to ("kx:sync:owner"), kept when the state is cleared.
import { STORAGE_KEYS } from '../../../native/localStore';
import { decodeFoldersSteps, decodeHeader, decodeNodesSteps, decodeText, encodeFoldersSteps, encodeNodesSteps, encodeText } from './codec';
import { supersedeRuns } from './control';
import { whole } from './slices';
import type { ChangeEntry, StoragePort, SyncFolderEntry, SyncNode } from './types';

const FORM = 'K2';

export interface StateOwner {
  account: string;
  root: string;
}

export interface StoredSyncState {
  nodes: Map<string, SyncNode>;
  folders: Map<string, SyncFolderEntry>;
  cursor: string | null;
  /** Feed entries a run could not apply (a clash, a name, an unreadable folder): read again by every run. */
  parked: unknown[];
}

/** The account a sync folder belongs to. */
export interface SyncOwner {
  root: string;
  account: string;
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

function* read<T>(storage: StoragePort, key: string, decode: (text: string, head: string) => Generator<void, T>, owner: StateOwner): Generator<void, T | null> {
  const text = storage.get(key);
  if (text === null || !text.startsWith(FORM)) return null;
  try {
    return yield* decode(text.slice(FORM.length), header(owner));
  } catch {
    // Damaged, or another account's or root's: reads as absent. The next run reads the whole feed and
    // adopts what matches.
    return null;
  }
}

/** A short text (the cursor, the parked changes), read in one step. */
function* textSteps(text: string, head: string): Generator<void, string> {
  yield;
  return decodeText(text, head);
}

export function loadSyncState(storage: StoragePort, owner: StateOwner): StoredSyncState {
  return whole(loadSyncStateSteps(storage, owner));
}

/** The stored state, read in steps between which the page may have its turn. */
export function* loadSyncStateSteps(storage: StoragePort, owner: StateOwner): Generator<void, StoredSyncState> {
  const cursor = yield* read(storage, STORAGE_KEYS.syncCursor, textSteps, owner);
  const parked = yield* read(storage, STORAGE_KEYS.syncParked, textSteps, owner);
  let entries: unknown = [];
  try {
    entries = parked === null ? [] : JSON.parse(parked);
  } catch {
    entries = [];
  }
  return {
    nodes: (yield* read(storage, STORAGE_KEYS.syncNodes, decodeNodesSteps, owner)) ?? new Map<string, SyncNode>(),
    folders: (yield* read(storage, STORAGE_KEYS.syncFolders, decodeFoldersSteps, owner)) ?? new Map<string, SyncFolderEntry>(),
    cursor: cursor === null || cursor === '' ? null : cursor,
    parked: Array.isArray(entries) ? entries : [],
  };
}

/** The account whose records are stored for root, or null when none are (or they are unreadable). */
export function recordsAccount(storage: StoragePort, root: string): string | null {
  const text = storage.get(STORAGE_KEYS.syncNodes);
  if (text === null || !text.startsWith(FORM)) return null;
  try {
    const head: unknown = JSON.parse(decodeHeader(text.slice(FORM.length)));
    if (Array.isArray(head) && head[1] === root && typeof head[0] === 'string') return head[0];
  } catch {
    // Unreadable records belong to nobody.
  }
  return null;
}

export function readOwner(storage: StoragePort): SyncOwner | null {
  const text = storage.get(STORAGE_KEYS.syncOwner);
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (!value || typeof value !== 'object') return null;
    const { root, account } = value as Record<string, unknown>;
    return typeof root === 'string' && typeof account === 'string' && account !== '' ? { root, account } : null;
  } catch {
    return null;
  }
}

/** The stored form of the owner, keys in this order. */
export function ownerText(owner: SyncOwner): string {
  return JSON.stringify({ root: owner.root, account: owner.account });
}

/** Writes a stored value; an empty one removes the key. */
export function writeValue(storage: StoragePort, key: string, value: string): StoreResult {
  if (value === '') {
    storage.remove(key);
    return { ok: true };
  }
  try {
    storage.set(key, value);
    return { ok: true };
  } catch {
    // The store keeps its previous value when a write does not fit.
    return { ok: false, error: STORAGE_FULL_TEXT };
  }
}

/**
 * The stored form of the records, made in steps between which the page may have its turn; the paths in
 * leaveOut are not written, and a record that spareIdentity picks is written without its identity.
 */
export function* nodesValueSteps(
  owner: StateOwner,
  nodes: ReadonlyMap<string, SyncNode>,
  leaveOut?: ReadonlySet<string>,
  spareIdentity?: (path: string, node: SyncNode) => boolean,
): Generator<void, string> {
  return FORM + (yield* encodeNodesSteps(nodes, header(owner), leaveOut, spareIdentity));
}

export function* foldersValueSteps(owner: StateOwner, folders: ReadonlyMap<string, SyncFolderEntry>): Generator<void, string> {
  return FORM + (yield* encodeFoldersSteps(folders, header(owner)));
}

export function storeNodes(storage: StoragePort, owner: StateOwner, nodes: ReadonlyMap<string, SyncNode>): StoreResult {
  return writeValue(storage, STORAGE_KEYS.syncNodes, whole(nodesValueSteps(owner, nodes)));
}

export function storeFolders(storage: StoragePort, owner: StateOwner, folders: ReadonlyMap<string, SyncFolderEntry>): StoreResult {
  return writeValue(storage, STORAGE_KEYS.syncFolders, whole(foldersValueSteps(owner, folders)));
}

export function* cursorValueSteps(owner: StateOwner, cursor: string): Generator<void, string> {
  yield;
  return FORM + encodeText(cursor, header(owner));
}

/** The parked changes' stored form; none parked is an empty value (the key is removed). */
export function* parkedValueSteps(owner: StateOwner, entries: readonly ChangeEntry[]): Generator<void, string> {
  yield;
  return entries.length === 0 ? '' : FORM + encodeText(JSON.stringify(entries), header(owner));
}

export function storeCursor(storage: StoragePort, owner: StateOwner, cursor: string): StoreResult {
  return writeValue(storage, STORAGE_KEYS.syncCursor, whole(cursorValueSteps(owner, cursor)));
}

export function storeParked(storage: StoragePort, owner: StateOwner, entries: readonly ChangeEntry[]): StoreResult {
  return writeValue(storage, STORAGE_KEYS.syncParked, whole(parkedValueSteps(owner, entries)));
}

/**
 * What a settings change clears: "root" (a new sync root, or Stop syncing) removes the cursor, the
 * parked changes, the records, their journal and the folder map; "selection" (a new selection) removes the cursor and
 * the parked changes (the whole feed is read again). Either way a run under way is superseded: it
 * reports nothing more; after a new selection it still records what it finished, into the records
 * that stay.
 */
export function clearSyncState(scope: 'root' | 'selection', storage: StoragePort = browserStorage): void {
  supersedeRuns(scope === 'root');
  storage.remove(STORAGE_KEYS.syncCursor);
  storage.remove(STORAGE_KEYS.syncParked);
  if (scope === 'root') {
    storage.remove(STORAGE_KEYS.syncNodes);
    storage.remove(STORAGE_KEYS.syncFolders);
    storage.remove(STORAGE_KEYS.syncJournal);
  }
}
