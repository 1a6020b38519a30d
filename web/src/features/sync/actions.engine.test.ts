// The Sync page's actions driving the real engine over an in-memory folder and account: one run at a
// time, and a run that a setting change ended writes and reports nothing more.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, settle } from '../../../tests/fakeNative';
import { STORAGE_KEYS } from '../../native/localStore';
import { signOutOfSync } from './account';
import { createSyncActions, type SyncActions } from './actions';
import { isSyncRunning } from './engine';
import { MemoryWorld } from './engine/memoryWorld';
import { appSyncEngine, createSyncRuns, type SyncRuns } from './runs';
import { resetSyncView, syncView, watchSyncView } from './store';

let world: MemoryWorld;
let runs: SyncRuns;
let actions: SyncActions;

function watchProgress(seen: (progress: ReturnType<typeof syncView>['progress']) => void): () => void {
  return watchSyncView(() => seen(syncView().progress));
}

function downloads(): string[] {
  return world.log.filter((c) => c.op === 'download').map((c) => c.path ?? '');
}

async function untilIdle(): Promise<void> {
  for (let i = 0; i < 200 && (isSyncRunning() || runs.busy()); i += 1) await settle();
  expect(isSyncRunning()).toBe(false);
}

beforeEach(() => {
  resetSyncView();
  world = new MemoryWorld();
  const docs = world.addFolder('Docs');
  const photos = world.addFolder('Photos');
  for (let i = 1; i <= 4; i += 1) world.addFile(`doc ${i}.txt`, `doc ${i}`, docs);
  world.addFile('sun.png', 'png', photos);
  installFakeNative({ default_sync_dir: world.root });
  runs = createSyncRuns(appSyncEngine);
  actions = createSyncActions({
    runs,
    token: () => 'tok',
    account: () => 'ada@example.com',
    showNotice: () => undefined,
    confirm: vi.fn(async () => true),
    refreshCacheSize: () => undefined,
    ports: world.ports(),
  });
});

describe('sync actions with the engine', () => {
  it('turning sync on runs to the end: every file down, "Up to date"', async () => {
    await actions.turnOnSync({ mode: 'all' });
    await untilIdle();
    expect(downloads().sort()).toEqual(['Docs/doc 1.txt', 'Docs/doc 2.txt', 'Docs/doc 3.txt', 'Docs/doc 4.txt', 'Photos/sun.png']);
    expect(syncView().progress).toMatchObject({ state: 'done', downloaded: 5, total: 5 });
    expect(syncView().progress?.message).toBeUndefined();
  });

  it('Stop syncing during a run: the run ends after the file under way, stores nothing and reports nothing', async () => {
    world.onCall = (op) => {
      if (op === 'download' && downloads().length === 1) actions.stopSyncing();
    };
    await actions.turnOnSync({ mode: 'all' });
    await untilIdle();
    expect(downloads()).toHaveLength(2); // The one under way when Stop syncing came completes.
    expect(syncView()).toMatchObject({ root: null, progress: null });
    expect(world.storage.get(STORAGE_KEYS.syncNodes)).toBeNull();
    expect(world.storage.get(STORAGE_KEYS.syncCursor)).toBeNull();
  });

  it('a new selection during a run: that run stops silently, the next runs with the new choice', async () => {
    const photos = [...world.folders].find(([, f]) => f.name === 'Photos')![0];
    let changed = false;
    world.onCall = (op) => {
      if (op === 'download' && !changed) {
        changed = true;
        void actions.changeSyncSelection({ mode: 'items', folderIds: [photos], fileIds: [] });
      }
    };
    await actions.turnOnSync({ mode: 'all' });
    await settle();
    await untilIdle();
    expect(syncView().selection).toEqual({ mode: 'items', folderIds: [photos], fileIds: [] });
    expect(syncView().progress).toMatchObject({ state: 'done', total: 1 });
    expect(downloads()).toContain('Photos/sun.png');
  });

  it('Stop syncing while a new selection’s run waits for the old one: the waiting run does nothing at all', async () => {
    const photos = [...world.folders].find(([, f]) => f.name === 'Photos')![0];
    let changed = false;
    let stoppedAt = -1;
    let stored = new Map<string, string>();
    world.onCall = (op) => {
      if (op === 'download' && !changed) {
        changed = true;
        void actions.changeSyncSelection({ mode: 'items', folderIds: [photos], fileIds: [] });
      } else if (op === 'scan' && changed && stoppedAt < 0 && runs.busy()) {
        // The old run records what it finished while the new one waits.
        actions.stopSyncing();
        stoppedAt = world.log.length;
        stored = new Map(world.storage.values);
      }
    };
    await actions.turnOnSync({ mode: 'all' });
    await settle();
    await untilIdle();
    expect(stoppedAt).toBeGreaterThan(0);
    expect(world.transfersSince(stoppedAt)).toEqual([]);
    expect(world.log.slice(stoppedAt + 1).filter((c) => c.op === 'feed')).toEqual([]);
    expect(syncView()).toMatchObject({ root: null, progress: null });
    // Nothing written into the engine's storage after Stop syncing (which cleared the page's own).
    expect(world.storage.values).toEqual(stored);
  });

  it('Cancel stops after the file under way and reads "Stopped."; the next run goes on from there', async () => {
    world.onCall = (op) => {
      if (op === 'download' && downloads().length === 1) actions.stopRun();
    };
    await actions.turnOnSync({ mode: 'all' });
    await untilIdle();
    expect(syncView().progress).toEqual({ state: 'done', downloaded: 0, total: 0, message: 'Stopped.' });
    expect(downloads()).toHaveLength(2);

    world.onCall = null;
    actions.runNow();
    await untilIdle();
    expect(syncView().progress).toMatchObject({ state: 'done', downloaded: 5, total: 5 });
    expect(downloads()).toHaveLength(5);
  });

  it('sign-out during a run stops it, and its last report does not reach the page', async () => {
    world.onCall = (op) => {
      if (op === 'download' && downloads().length === 0) void signOutOfSync(runs);
    };
    const reports: (string | undefined)[] = [];
    const unwatch = watchProgress((p) => reports.push(p?.message));
    await actions.turnOnSync({ mode: 'all' });
    await untilIdle();
    unwatch();
    expect(downloads()).toHaveLength(1);
    expect(syncView().progress).toBeNull();
    expect(reports).not.toContain('Stopped.');
    // The run stopped as a Cancel does: what it finished is kept for that account.
    expect(world.storage.get(STORAGE_KEYS.syncNodes)).not.toBeNull();
  });
});
