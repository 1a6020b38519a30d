// What the sync folder and the on-demand drive keep between runs: the stored keys with their forms and
// defaults, the setters (and what each one clears), the client.json mirror and its restore at start, the
// clean-up of the older drive, and the drive and offline-file wrappers.
import * as native from '../../native/commands';
import { MIRRORED_KEYS, STORAGE_KEYS, readKey, removeKey, writeKey, type StorageKey } from '../../native/localStore';
import { clearSyncState, type SyncFolderEntry, type SyncNode, type SyncSelection } from './engine';
import { browserStorage, ownerText, readOwner, type SyncOwner } from './engine/state';

export { MIRRORED_KEYS };

export type { SyncFolderEntry, SyncNode, SyncSelection };

export interface Quota {
  total: number;
  used: number;
}

export const SELECT_ALL: SyncSelection = Object.freeze({ mode: 'all' }) as SyncSelection;

// Root

export function readSyncRoot(): string | null {
  const root = readKey(STORAGE_KEYS.syncRoot);
  return root === null || root === '' ? null : root;
}

/**
 * A new root starts from nothing: cursor, records and folder map of any earlier root are dropped, and
 * a run still going for the earlier root writes nothing more.
 */
export function setSyncRoot(path: string): void {
  clearSyncState('root');
  writeKey(STORAGE_KEYS.syncRoot, path);
  mirrorSettings();
}

/**
 * The account the sync folder was last synced with, kept (and mirrored) when sync is stopped, so that
 * turning it on for another account can say whose files the folder holds.
 */
export function readSyncOwner(): SyncOwner | null {
  return readOwner(browserStorage);
}

export function setSyncOwner(root: string, account: string): void {
  writeKey(STORAGE_KEYS.syncOwner, ownerText({ root, account }));
  mirrorSettings();
}

/** Stop syncing: the root and its state go; the selection (and whose the folder was) stays. */
export function clearSyncFolder(): void {
  clearSyncState('root');
  removeKey(STORAGE_KEYS.syncRoot);
  mirrorSettings();
}

// Selection

function isIdList(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((id) => typeof id === 'string');
}

/**
 * Reads a stored selection. Anything that is not one of the two forms reads as "everything": a
 * damaged "items" list must never read as "nothing chosen", which would take every file off this computer.
 */
export function parseSelection(text: string | null): SyncSelection {
  if (text === null) return SELECT_ALL;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return SELECT_ALL;
  }
  if (!value || typeof value !== 'object') return SELECT_ALL;
  const { mode, folderIds, fileIds } = value as Record<string, unknown>;
  if (mode === 'items' && isIdList(folderIds) && isIdList(fileIds)) {
    return { mode: 'items', folderIds: [...folderIds], fileIds: [...fileIds] };
  }
  return SELECT_ALL;
}

export function readSelection(): SyncSelection {
  return parseSelection(readKey(STORAGE_KEYS.syncSelection));
}

/** Stored with its keys in the documented order. */
export function selectionText(selection: SyncSelection): string {
  return selection.mode === 'all'
    ? JSON.stringify({ mode: 'all' })
    : JSON.stringify({ mode: 'items', folderIds: selection.folderIds, fileIds: selection.fileIds });
}

/**
 * A new selection reads the whole feed again, but against the existing records; a run still going for
 * the old selection writes nothing more.
 */
export function saveSelection(selection: SyncSelection): void {
  clearSyncState('selection');
  writeKey(STORAGE_KEYS.syncSelection, selectionText(selection));
  mirrorSettings();
}

// Quota

export function saveQuota(total: number, used: number): void {
  writeKey(STORAGE_KEYS.syncQuota, JSON.stringify({ total, used }));
  mirrorSettings();
}

export function readQuota(): Quota | null {
  const value = readJsonKey<unknown>(STORAGE_KEYS.syncQuota, null);
  if (!value || typeof value !== 'object') return null;
  const { total, used } = value as Record<string, unknown>;
  if (typeof total !== 'number' || typeof used !== 'number' || !Number.isFinite(total) || !Number.isFinite(used)) {
    return null;
  }
  return { total, used };
}

/** The parsed value of a key; the fallback when the key is absent, empty or not JSON. */
export function readJsonKey<T>(key: StorageKey, fallback: T): T {
  const text = readKey(key);
  if (text === null || text === '') return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

/** The "Korvane Drive" folder in the home folder, created if missing; the command's failure is passed on. */
export function getDefaultSyncDir(): Promise<string> {
  return native.defaultSyncDir();
}

// client.json

/** The client.json text: each mirrored key that local storage holds, in order, with its stored text. */
export function mirrorText(): string {
  const object: Record<string, string> = {};
  for (const key of MIRRORED_KEYS) {
    const value = readKey(key);
    if (value !== null) object[key] = value;
  }
  return JSON.stringify(object);
}

/** Sends the mirror without waiting; a failed write leaves the settings working from local storage. */
export function mirrorSettings(): void {
  native.configSet(mirrorText()).catch(() => undefined);
}

async function readMirror(): Promise<Record<string, unknown> | null> {
  try {
    const value: unknown = JSON.parse(await native.configGet());
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/**
 * Once at page start: copies back the mirrored keys that local storage lacks, drops a root whose folder
 * is gone, and adopts the default folder when it already holds files. Starts no run.
 */
export async function restoreSettings(): Promise<void> {
  const mirror = await readMirror();
  if (mirror) {
    for (const key of MIRRORED_KEYS) {
      const value = mirror[key];
      if (value === null || value === undefined || readKey(key) !== null) continue;
      writeKey(key, typeof value === 'string' ? value : JSON.stringify(value));
    }
  }

  const root = readSyncRoot();
  if (root !== null) {
    let exists = true;
    try {
      exists = (await native.pathExists(root)) !== false;
    } catch {
      exists = true; // Unknown counts as present: never drop a root on a failed look-up.
    }
    if (!exists) clearSyncFolder();
  }

  if (readSyncRoot() === null) {
    let found: string | null = null;
    try {
      found = await native.existingSyncDir();
    } catch {
      found = null;
    }
    // An adopted folder is a new root: state kept from another root would misread its files.
    if (typeof found === 'string' && found !== '') setSyncRoot(found);
  }
}

// Older drive

/** Unmounts a drive left by an older client and forgets it; never fails. */
export async function cleanUpLegacyDrive(): Promise<void> {
  const letter = readKey(STORAGE_KEYS.syncDriveLetter);
  const mode = readKey(STORAGE_KEYS.syncDriveMode);
  try {
    if (mode === 'winfsp') await native.unmountVdrive();
    else if (letter !== null && letter !== '') await native.unmountDrive(letter);
  } catch {
    // The drive is gone or cannot be reached; forgetting it is all that is left to do.
  }
  removeKey(STORAGE_KEYS.syncDriveLetter);
  removeKey(STORAGE_KEYS.syncDriveMode);
  mirrorSettings();
}

// On-demand drive

let driveAvailable: Promise<boolean> | null = null;

/** Asked once per page life; a failure counts as false and is kept too. */
export function isOnDemandDriveAvailable(): Promise<boolean> {
  driveAvailable ??= native.vdriveAvailable().then(
    (answer) => answer === true,
    () => false,
  );
  return driveAvailable;
}

/** For tests: forget the kept answer. */
export function forgetOnDemandDriveAnswer(): void {
  driveAvailable = null;
}

export function listFreeDriveLetters(): Promise<string[]> {
  return native.freeDriveLetters();
}

export function readOnDemandLetter(): string | null {
  const letter = readKey(STORAGE_KEYS.vfsLetter);
  return letter === null || letter === '' ? null : letter;
}

function storedQuotaArgs(): { totalBytes: number; usedBytes: number } | undefined {
  const quota = readQuota();
  return quota ? { totalBytes: quota.total, usedBytes: quota.used } : undefined;
}

/** A failure goes to the caller and nothing is stored. */
export async function mountOnDemandDrive(token: string, letter: string): Promise<void> {
  await native.mountVfs(token, letter, storedQuotaArgs());
  writeKey(STORAGE_KEYS.vfsLetter, letter);
  mirrorSettings();
}

/** Never fails. */
export async function unmountOnDemandDrive(): Promise<void> {
  try {
    await native.unmountVfs();
  } catch {
    // Already gone: the letter is forgotten all the same.
  }
  removeKey(STORAGE_KEYS.vfsLetter);
  mirrorSettings();
}

/** Mounts the remembered letter again; a failure changes nothing. */
export async function remountOnDemandDrive(token: string): Promise<void> {
  const letter = readOnDemandLetter();
  if (letter === null) return;
  try {
    await native.mountVfs(token, letter, storedQuotaArgs());
  } catch {
    // The letter stays remembered for the next start.
  }
}

// Offline files: plain pass-throughs.

export const getCacheSize = native.getCacheSize;
export const freeCacheSpace = native.freeCacheSpace;
export const listPins = native.listPins;
export const pinFile = native.pinFile;
export const unpinFile = native.unpinFile;
