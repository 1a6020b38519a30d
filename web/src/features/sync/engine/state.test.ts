import { describe, expect, it } from 'vitest';
import { STORAGE_KEYS } from '../../../native/localStore';
import { MemoryStorage } from './memoryWorld';
import { clearSyncState, loadSyncState, ownerText, readOwner, recordsAccount, storeCursor, storeFolders, storeNodes, storeParked } from './state';

const owner = { account: 'user-1', root: '/home/u/Korvane Drive' };

function filled(): MemoryStorage {
  const storage = new MemoryStorage();
  storeNodes(storage, owner, new Map([['a.txt', { remoteId: 'f1', remoteUpdatedAt: 'u1', size: 1, mtime: 2 }]]));
  storeFolders(storage, owner, new Map([['d1', { name: 'Docs', parentId: null }]]));
  storeCursor(storage, owner, '42');
  storeParked(storage, owner, [{ type: 'file', op: 'upsert', id: 'f2', name: 'a\\b.txt', parentId: null, updatedAt: 'u2' }]);
  storage.set(STORAGE_KEYS.syncOwner, ownerText(owner));
  return storage;
}

describe('stored sync state', () => {
  it('reads back what was stored for the same account and root', () => {
    const state = loadSyncState(filled(), owner);
    expect(state.cursor).toBe('42');
    expect(state.nodes.get('a.txt')?.remoteId).toBe('f1');
    expect(state.folders.get('d1')?.name).toBe('Docs');
    expect(state.parked).toEqual([{ type: 'file', op: 'upsert', id: 'f2', name: 'a\\b.txt', parentId: null, updatedAt: 'u2' }]);
  });

  it('knows whose records are stored for a root, and whose the folder is', () => {
    const storage = filled();
    expect(recordsAccount(storage, owner.root)).toBe('user-1');
    expect(recordsAccount(storage, '/home/u/Elsewhere')).toBeNull();
    expect(readOwner(storage)).toEqual(owner);
    for (const damaged of ['{}', '[]', 'x', '{"root":"/r","account":""}']) {
      storage.set(STORAGE_KEYS.syncOwner, damaged);
      expect(readOwner(storage)).toBeNull();
    }
    expect(recordsAccount(new MemoryStorage(), owner.root)).toBeNull();
  });

  it.each([
    ['another account', { ...owner, account: 'user-2' }],
    ['another root', { ...owner, root: '/home/u/Elsewhere' }],
  ])('reads as empty for %s', (_label, other) => {
    const state = loadSyncState(filled(), other);
    expect(state).toEqual({ nodes: new Map(), folders: new Map(), cursor: null, parked: [] });
  });

  it('reads damaged or foreign values as empty', () => {
    const storage = new MemoryStorage();
    storage.set(STORAGE_KEYS.syncNodes, '{"a.txt":{"remoteId":"x"}}');
    storage.set(STORAGE_KEYS.syncFolders, `K1${JSON.stringify([owner.account, owner.root])}\nnot packed`);
    const state = loadSyncState(storage, owner);
    expect(state.nodes.size).toBe(0);
    expect(state.folders.size).toBe(0);
  });

  it.each([
    // The folder's account stays: a folder keeps belonging to its account after Stop syncing.
    ['root', [STORAGE_KEYS.syncSelection, STORAGE_KEYS.syncOwner]],
    ['selection', [STORAGE_KEYS.syncSelection, STORAGE_KEYS.syncOwner, STORAGE_KEYS.syncNodes, STORAGE_KEYS.syncFolders]],
  ] as const)('a change of %s clears what it makes stale and nothing else', (scope, kept) => {
    const storage = filled();
    storage.set(STORAGE_KEYS.syncSelection, '{"mode":"all"}');
    clearSyncState(scope, storage);
    expect([...storage.values.keys()].sort()).toEqual([...kept].sort());
  });

  it('reports a store that does not fit and keeps the previous value', () => {
    const storage = filled();
    const before = storage.get(STORAGE_KEYS.syncNodes);
    storage.quota = storage.used();
    const many = new Map(Array.from({ length: 50 }, (_, i) => [`f${i}.txt`, { remoteId: `id${i}`, remoteUpdatedAt: 'u', size: i, mtime: i }]));
    expect(storeNodes(storage, owner, many).ok).toBe(false);
    expect(storage.get(STORAGE_KEYS.syncNodes)).toBe(before);
  });
});
