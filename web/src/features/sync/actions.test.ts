import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, rejectWith, settle, type FakeNative } from '../../../tests/fakeNative';
import {
  CHANGE_SELECTION_QUESTION,
  CHANGE_SELECTION_TITLE,
  FOLDER_QUESTION_TITLE,
  createSyncActions,
  folderQuestion,
  loadSyncSettings,
  syncOffForAnotherAccount,
  type SyncActionDeps,
} from './actions';
import { browserStorage, storeNodes } from './engine/state';
import type { SyncProgress, SyncRunContext } from './engine';
import { createSyncRuns, type SyncEngine } from './runs';
import { resetSyncView, syncView, updateSyncView } from './store';

const ROOT = '/home/u/Korvane Drive';

interface EngineRun {
  token: string;
  root: string;
  context: SyncRunContext;
  report: (p: SyncProgress) => void;
  finish: () => void;
}

function setup(change: Partial<SyncActionDeps> = {}) {
  const started: EngineRun[] = [];
  let running = 0;
  const engine: SyncEngine = {
    runFolderSync: (token, root, report, context) => {
      running += 1;
      return new Promise<void>((resolve) =>
        started.push({
          token,
          root,
          context,
          report,
          finish: () => {
            running -= 1;
            resolve();
          },
        }),
      );
    },
    requestSyncStop: vi.fn(),
    isSyncRunning: () => running > 0,
  };
  const notices: string[] = [];
  const deps: SyncActionDeps = {
    runs: createSyncRuns(engine),
    token: () => 'tok',
    account: () => 'u@example.com',
    showNotice: (text) => notices.push(text),
    confirm: vi.fn(async () => true),
    refreshCacheSize: vi.fn(),
    ...change,
  };
  return { actions: createSyncActions(deps), deps, engine, started, notices };
}

let fake: FakeNative;
beforeEach(() => {
  resetSyncView();
  fake = installFakeNative({ default_sync_dir: ROOT, open_path: null });
});

describe('turning sync on', () => {
  it('stores the selection, then the default folder as a new root, then runs there', async () => {
    localStorage.setItem('kx:sync:nodes', '{"old.txt":{"remoteId":"x","remoteUpdatedAt":"","size":1,"mtime":1}}');
    const { actions, started } = setup();
    await actions.turnOnSync({ mode: 'items', folderIds: ['d'], fileIds: [] });
    await settle();
    expect(localStorage.getItem('kx:sync:selection')).toBe('{"mode":"items","folderIds":["d"],"fileIds":[]}');
    expect(localStorage.getItem('kx:sync:root')).toBe(ROOT);
    expect(localStorage.getItem('kx:sync:nodes')).toBeNull();
    expect(started.map((r) => [r.token, r.root])).toEqual([['tok', ROOT]]);
    expect(syncView().root).toBe(ROOT);

    started[0]!.report({ state: 'running', downloaded: 0, total: 0, message: 'Checking for changes…' });
    expect(syncView().progress?.message).toBe('Checking for changes…');
  });

  it('without a token does nothing', async () => {
    const { actions, started } = setup({ token: () => null });
    await actions.turnOnSync({ mode: 'all' });
    expect(localStorage.getItem('kx:sync:selection')).toBeNull();
    expect(fake.callsOf('default_sync_dir')).toHaveLength(0);
    expect(started).toHaveLength(0);
  });

  it('a failing default folder ends it silently, the selection stored', async () => {
    fake.answer('default_sync_dir', rejectWith('Could not find your home folder.'));
    const { actions, started, notices } = setup();
    await actions.turnOnSync({ mode: 'items', folderIds: [], fileIds: ['f'] });
    expect(localStorage.getItem('kx:sync:selection')).toBe('{"mode":"items","folderIds":[],"fileIds":["f"]}');
    expect(localStorage.getItem('kx:sync:root')).toBeNull();
    expect(started).toHaveLength(0);
    expect(notices).toEqual([]);
  });
});

describe('one folder, one account', () => {
  const OWN = 'u@example.com';
  const OTHER = 'other@example.com';
  const scanned = (n: number) => Array.from({ length: n }, (_, i) => ({ relPath: `f${i}.txt`, absPath: `${ROOT}/f${i}.txt`, size: 1, mtime: 1 }));
  const owner = (account: string) => localStorage.setItem('kx:sync:owner', JSON.stringify({ root: ROOT, account }));
  const otherRecords = () => storeNodes(browserStorage, { account: OTHER, root: ROOT }, new Map([['a.txt', { remoteId: 'x', remoteUpdatedAt: 'u', size: 1, mtime: 1 }]]));

  it.each([
    // what the folder holds, whose it is, the question asked (null: none)
    ['empty, another account’s', [] as unknown, () => owner(OTHER), null],
    ['3 files of another account', scanned(3), () => owner(OTHER), folderQuestion(ROOT, 3, true)],
    ['files of an account whose records are stored', scanned(1), otherRecords, folderQuestion(ROOT, 1, true)],
    ['files it cannot list, another account’s', rejectWith('no such folder'), () => owner(OTHER), folderQuestion(ROOT, null, true)],
    ['2 files synced with nobody yet', scanned(2), () => undefined, folderQuestion(ROOT, 2, false)],
    ['files of this account', scanned(4), () => owner(OWN), null],
  ])('turning on over a folder holding %s', async (_label, scan, whose, question) => {
    fake.answer('scan_dir', scan as never);
    whose();
    for (const answer of [false, true]) {
      const { actions, deps, started } = setup({ confirm: vi.fn(async () => answer) });
      await actions.turnOnSync({ mode: 'all' });
      await settle();
      if (question === null) {
        expect(deps.confirm).not.toHaveBeenCalled();
      } else {
        expect(deps.confirm).toHaveBeenCalledWith(question, FOLDER_QUESTION_TITLE);
      }
      const goesOn = question === null || answer;
      expect(started).toHaveLength(goesOn ? 1 : 0);
      expect(localStorage.getItem('kx:sync:root')).toBe(goesOn ? ROOT : null);
      if (goesOn) {
        expect(JSON.parse(localStorage.getItem('kx:sync:owner') as string)).toEqual({ root: ROOT, account: OWN });
        break;
      }
    }
  });

  it('Sync now on a folder adopted at start asks before it syncs files nobody synced yet', async () => {
    fake.answer('scan_dir', scanned(5));
    updateSyncView({ root: ROOT });
    const no = setup({ confirm: vi.fn(async () => false) });
    no.actions.runNow();
    await settle();
    expect(no.deps.confirm).toHaveBeenCalledWith(folderQuestion(ROOT, 5, false), FOLDER_QUESTION_TITLE);
    expect(no.started).toHaveLength(0);
    const yes = setup();
    yes.actions.runNow();
    await settle();
    expect(yes.started).toHaveLength(1);
    // Once it is this account's, no more questions.
    yes.started[0]!.finish();
    await settle();
    yes.actions.runNow();
    await settle();
    expect(yes.deps.confirm).toHaveBeenCalledTimes(1);
    expect(yes.started).toHaveLength(2);
  });

  it.each([
    ['the folder is another account’s', () => owner(OTHER), true],
    ['another account’s records are stored for it', otherRecords, true],
    ['the folder is this account’s', () => owner(OWN), false],
    ['nothing says whose it is', () => undefined, false],
  ])('a sign-in turns sync off when %s', (_label, whose, off) => {
    localStorage.setItem('kx:sync:root', ROOT);
    updateSyncView({ root: ROOT, progress: { state: 'done', downloaded: 0, total: 0 } });
    whose();
    expect(syncOffForAnotherAccount(OWN)).toBe(off);
    expect(syncView().root).toBe(off ? null : ROOT);
    expect(localStorage.getItem('kx:sync:root')).toBe(off ? null : ROOT);
    // Whose the folder was stays known, so that turning sync on again can say so.
    if (off && localStorage.getItem('kx:sync:owner') !== null) expect(JSON.parse(localStorage.getItem('kx:sync:owner') as string).account).toBe(OTHER);
  });
});

describe("one account's token", () => {
  const OWN = 'u@example.com';
  const scanned = [{ relPath: 'f.txt', absPath: `${ROOT}/f.txt`, size: 1, mtime: 1 }];

  /** Deps whose signed-in account and token the question's answer changes first. */
  function whileAsking(change: (session: { token: string | null; account: string | null }) => void) {
    const session: { token: string | null; account: string | null } = { token: 'tok', account: OWN };
    return setup({
      token: () => session.token,
      account: () => session.account,
      confirm: vi.fn(async () => {
        change(session);
        return true;
      }),
    });
  }

  const changes = [
    ['a sign-out', (s: { token: string | null; account: string | null }) => Object.assign(s, { token: null, account: null })],
    ['an expired session', (s: { token: string | null; account: string | null }) => Object.assign(s, { token: null })],
    ['another account signing in', (s: { token: string | null; account: string | null }) => Object.assign(s, { token: 'tok-other', account: 'other@example.com' })],
  ] as const;

  it.each(changes)('turning on: after %s while the question is open, Yes starts nothing', async (_label, change) => {
    fake.answer('scan_dir', scanned);
    const { actions, deps, started } = whileAsking(change);
    await actions.turnOnSync({ mode: 'all' });
    await settle();
    expect(deps.confirm).toHaveBeenCalledTimes(1);
    expect(started).toEqual([]);
    expect(localStorage.getItem('kx:sync:root')).toBeNull();
    expect(localStorage.getItem('kx:sync:owner')).toBeNull();
  });

  it.each(changes)('Sync now: after %s while the question is open, Yes starts nothing', async (_label, change) => {
    fake.answer('scan_dir', scanned);
    updateSyncView({ root: ROOT });
    const { actions, deps, started } = whileAsking(change);
    actions.runNow();
    await settle();
    expect(deps.confirm).toHaveBeenCalledTimes(1);
    expect(started).toEqual([]);
    expect(localStorage.getItem('kx:sync:owner')).toBeNull();
  });

  it('a session renewed while the question is open: the run takes the token of that moment', async () => {
    fake.answer('scan_dir', scanned);
    updateSyncView({ root: ROOT });
    const { actions, started } = whileAsking((s) => Object.assign(s, { token: 'tok-renewed' }));
    actions.runNow();
    await settle();
    expect(started.map((r) => [r.token, r.context.account])).toEqual([['tok-renewed', OWN]]);
  });
});

describe('changing what syncs', () => {
  it('asks first; No changes nothing and starts no run', async () => {
    updateSyncView({ root: ROOT });
    const { actions, deps, started } = setup({ confirm: vi.fn(async () => false) });
    await actions.changeSyncSelection({ mode: 'items', folderIds: ['d'], fileIds: [] });
    expect(deps.confirm).toHaveBeenCalledWith(CHANGE_SELECTION_QUESTION, CHANGE_SELECTION_TITLE);
    expect(localStorage.getItem('kx:sync:selection')).toBeNull();
    expect(syncView().selection).toEqual({ mode: 'all' });
    expect(started).toHaveLength(0);
  });

  it('Yes stores the selection (dropping the cursor) and runs', async () => {
    updateSyncView({ root: ROOT });
    localStorage.setItem('kx:sync:cursor', '9');
    const { actions, started } = setup();
    await actions.changeSyncSelection({ mode: 'items', folderIds: ['d'], fileIds: [] });
    await settle();
    expect(localStorage.getItem('kx:sync:cursor')).toBeNull();
    expect(syncView().selection).toEqual({ mode: 'items', folderIds: ['d'], fileIds: [] });
    expect(started.map((r) => r.root)).toEqual([ROOT]);
  });

  it('without a root asks nothing and runs nothing', async () => {
    const { actions, deps, started } = setup();
    await actions.changeSyncSelection({ mode: 'all' });
    expect(deps.confirm).not.toHaveBeenCalled();
    expect(localStorage.getItem('kx:sync:selection')).toBe('{"mode":"all"}');
    expect(started).toHaveLength(0);
  });

  it('a new selection during a run starts a run with it (the engine supersedes the old one)', async () => {
    updateSyncView({ root: ROOT });
    const { actions, started } = setup();
    actions.runNow();
    await settle();
    await actions.changeSyncSelection({ mode: 'items', folderIds: ['d'], fileIds: [] });
    expect(started.map((r) => r.context)).toEqual([
      { selection: { mode: 'all' }, account: 'u@example.com' },
      { selection: { mode: 'items', folderIds: ['d'], fileIds: [] }, account: 'u@example.com' },
    ]);
    expect(syncView().progress).toEqual({ state: 'running', downloaded: 0, total: 0, message: 'Checking for changes…' });
  });
});

describe('running, cancelling and stopping', () => {
  it('Sync now needs a root and a token, and is ignored while a run is under way', async () => {
    const { actions, started } = setup();
    actions.runNow();
    updateSyncView({ root: ROOT });
    actions.runNow();
    await settle();
    actions.runNow();
    await settle();
    expect(started).toHaveLength(1);
  });

  it('Stop syncing during a run: setup at once, the state of the root gone, the selection kept', async () => {
    localStorage.setItem('kx:sync:selection', '{"mode":"all"}');
    const { actions, started } = setup();
    await actions.turnOnSync({ mode: 'all' });
    started[0]!.report({ state: 'running', downloaded: 1, total: 3 });
    localStorage.setItem('kx:sync:nodes', 'records');

    actions.stopSyncing();
    expect(syncView()).toMatchObject({ root: null, progress: null });
    expect(localStorage.getItem('kx:sync:root')).toBeNull();
    expect(localStorage.getItem('kx:sync:nodes')).toBeNull();
    expect(localStorage.getItem('kx:sync:selection')).toBe('{"mode":"all"}');
  });

  it('without a known account no run starts: stored state belongs to one account', async () => {
    updateSyncView({ root: ROOT });
    const { actions, started } = setup({ account: () => null });
    actions.runNow();
    expect(started).toHaveLength(0);
  });

  it('Cancel asks the engine to stop', async () => {
    updateSyncView({ root: ROOT });
    const { actions, engine } = setup();
    actions.runNow();
    await settle();
    actions.stopRun();
    expect(engine.requestSyncStop).toHaveBeenCalledTimes(1);
  });

  it('Open folder opens the root; a failure shows nothing', async () => {
    fake.answer('open_path', rejectWith('no opener'));
    const { actions, notices } = setup();
    actions.openFolder();
    updateSyncView({ root: ROOT });
    actions.openFolder();
    await settle();
    expect(fake.callsOf('open_path').map((c) => c.args)).toEqual([{ path: ROOT }]);
    expect(notices).toEqual([]);
  });
});

describe('drive and offline-cache actions', () => {
  it.each([
    [2048, 'Freed 2.0 KB on this computer.'],
    [0, 'Nothing to free up.'],
  ])('freeing %i bytes', async (freed, notice) => {
    fake.answer('vfs_free_space', freed);
    const { actions, deps, notices } = setup();
    await actions.freeUpSpace();
    expect(notices).toEqual([notice]);
    expect(deps.refreshCacheSize).toHaveBeenCalledTimes(1);
  });

  it('a refused mount shows the fixed sentence and keeps no letter', async () => {
    fake.answer('mount_vfs', rejectWith('Drive letters are a Windows feature.'));
    const { actions, notices } = setup();
    await actions.mount('K');
    expect(notices).toEqual(['Could not mount the on-demand drive.']);
    expect(syncView().vfsLetter).toBeNull();
  });
});

describe('settings at page start', () => {

  it('restores, cleans up the older drive, then reads root, selection and letter; starts no run', async () => {
    fake = installFakeNative({
      config_get: JSON.stringify({ 'kx:sync:root': ROOT, 'kx:sync:selection': '{"mode":"items","folderIds":["d"],"fileIds":[]}', 'kx:vfs:letter': 'K' }),
      path_exists: true,
    });
    localStorage.setItem('kx:sync:driveLetter', 'Q');
    await loadSyncSettings();
    expect(syncView()).toMatchObject({
      root: ROOT,
      selection: { mode: 'items', folderIds: ['d'], fileIds: [] },
      vfsLetter: 'K',
      progress: null,
    });
    expect(fake.calls.map((c) => c.cmd).filter((c) => c !== 'config_set')).toEqual([
      'config_get',
      'path_exists',
      'unmount_drive',
    ]);
  });
});
