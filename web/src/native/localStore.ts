// The page's local storage: the complete table of keys it reads or writes, their defaults, and access
// that never throws (a store that cannot be read counts as empty; failed writes are ignored).

export const STORAGE_KEYS = {
  token: 'kx:token',
  theme: 'kx:theme',
  telemetry: 'kx:telemetry',
  telemetryLast: 'kx:telemetry-last',
  signInEmail: 'kx:si:email',
  uiScale: 'ui-scale',
  syncRoot: 'kx:sync:root',
  syncSelection: 'kx:sync:selection',
  syncQuota: 'kx:sync:quota',
  syncDriveLetter: 'kx:sync:driveLetter',
  syncDriveMode: 'kx:sync:driveMode',
  vfsLetter: 'kx:vfs:letter',
  syncCursor: 'kx:sync:cursor',
  syncNodes: 'kx:sync:nodes',
  syncFolders: 'kx:sync:folders',
  syncOwner: 'kx:sync:owner',
  syncParked: 'kx:sync:parked',
  syncJournal: 'kx:sync:journal',
} as const;

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];

/**
 * What each key means when it is absent or unreadable. null: nothing is remembered (no token, no sync
 * folder, no quota...). The readers of each key apply these.
 */
export const STORAGE_DEFAULTS: Readonly<Record<StorageKey, string | number | object | null>> = {
  'kx:token': null,
  'kx:theme': 'light',
  'kx:telemetry': 'on',
  'kx:telemetry-last': 0,
  'kx:si:email': null,
  'ui-scale': 1,
  'kx:sync:root': null,
  'kx:sync:selection': { mode: 'all' },
  'kx:sync:quota': null,
  'kx:sync:driveLetter': null,
  'kx:sync:driveMode': null,
  'kx:vfs:letter': null,
  'kx:sync:cursor': null,
  'kx:sync:nodes': {},
  'kx:sync:folders': {},
  'kx:sync:owner': null,
  'kx:sync:parked': [],
  'kx:sync:journal': null,
};

/**
 * The keys copied into client.json: the six settings, and the account the sync folder belongs to, so
 * that a root restored from client.json keeps its account.
 */
export const MIRRORED_KEYS: readonly StorageKey[] = [
  'kx:sync:root',
  'kx:sync:selection',
  'kx:sync:driveLetter',
  'kx:sync:driveMode',
  'kx:sync:quota',
  'kx:vfs:letter',
  'kx:sync:owner',
];

export function readKey(key: StorageKey): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: StorageKey, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A full or refused store loses only this setting.
  }
}

export function removeKey(key: StorageKey): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Nothing to do: the key stays unreadable either way.
  }
}
