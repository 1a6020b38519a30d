// The sync engine against an in-memory folder and account: the edge cases of a run, one row per
// fault it guards against.
import { describe, expect, it } from 'vitest';
import { STORAGE_KEYS } from '../../../native/localStore';
import { requestSyncStop } from './control';
import { FEED_STUCK_TEXT } from './feed';
import { MemoryWorld } from './memoryWorld';
import { cloudCopyName } from './paths';
import { runFolderSync } from './run';
import { clearSyncState, loadSyncState, STORAGE_FULL_TEXT } from './state';
import { clashText, failedText, guardText, localNamesText, OTHER_ACCOUNT_TEXT, refusedText, removedText, unreadableText } from './texts';
import type { ChangesPage, SyncPorts, SyncProgress, SyncSelection } from './types';

interface RunOptions {
  selection?: SyncSelection;
  account?: string;
  root?: string;
  ports?: Partial<SyncPorts>;
}

async function sync(world: MemoryWorld, options: RunOptions = {}): Promise<SyncProgress[]> {
  const reports: SyncProgress[] = [];
  world.beginRun();
  await runFolderSync('tok', options.root ?? world.root, (p) => reports.push(p), {
    selection: options.selection ?? { mode: 'all' },
    account: options.account ?? 'user-1',
    ports: { ...world.ports(), ...options.ports },
  });
  world.tick();
  return reports;
}

function last(reports: SyncProgress[]): SyncProgress {
  return reports[reports.length - 1] as SyncProgress;
}

function ops(world: MemoryWorld, mark: number): string[] {
  return world.transfersSince(mark).map((c) => `${c.op} ${c.path ?? c.id}`);
}

/** Two synced runs and then nothing moves. */
async function settled(world: MemoryWorld, options: RunOptions = {}): Promise<void> {
  await sync(world, options);
  await sync(world, options);
  const mark = world.log.length;
  expect(last(await sync(world, options)).state).toBe('done');
  expect(ops(world, mark)).toEqual([]);
}

describe('cloudCopyName', () => {
  it.each([
    ['report.pdf', 'report (cloud copy).pdf'],
    ['archive.tar.gz', 'archive.tar (cloud copy).gz'],
    ['.profile', '.profile (cloud copy)'],
    ['README', 'README (cloud copy)'],
  ])('%s → %s', (name, copy) => expect(cloudCopyName(name)).toBe(copy));
});

describe('a sync run', () => {
  it('downloads the whole account into an empty folder and records the real size and mtime', async () => {
    const world = new MemoryWorld();
    const docs = world.addFolder('Docs');
    world.addFile('a.txt', 'alpha');
    world.addFile('b.txt', 'bravo!', docs);
    const reports = await sync(world);
    expect(reports[0]).toEqual({ state: 'running', downloaded: 0, total: 0, message: 'Checking for changes…' });
    expect(reports).toContainEqual({ state: 'running', downloaded: 2, total: 2, message: 'Downloading 2 of 2…' });
    expect(last(reports)).toEqual({ state: 'done', downloaded: 2, total: 2 });
    expect(world.localTree()).toEqual(new Map([['a.txt', 'alpha'], ['Docs/b.txt', 'bravo!']]));
    expect(world.log.filter((c) => c.op === 'upload' || c.op === 'replace')).toEqual([]);
    await settled(world);
  });

  it('adopts a local file of the same size on a first run, without a transfer', async () => {
    const world = new MemoryWorld();
    world.addFile('same.txt', 'abc');
    world.write('same.txt', 'abc');
    const mark = world.log.length;
    await sync(world);
    expect(ops(world, mark)).toEqual([]);
    await settled(world);
  });

  it('puts a file matched by size alone in the Trash before an account change replaces it', async () => {
    const world = new MemoryWorld();
    const id = world.addFile('same-size.txt', 'account');
    world.write('same-size.txt', 'local!!'); // seven characters each, different content
    await sync(world);
    expect(world.localTree().get('same-size.txt')).toBe('local!!');
    world.editFile(id, 'account v2');
    await sync(world);
    expect(world.localTree().get('same-size.txt')).toBe('account v2');
    expect(world.localTrash).toEqual(['local!!']);
    // Once fetched, the record is known good: the next change replaces the file without the Trash.
    world.editFile(id, 'account v3');
    await sync(world);
    expect(world.localTrash).toEqual(['local!!']);
  });

  it('keeps both versions when both sides changed: the account version beside it, the local one sent up', async () => {
    const world = new MemoryWorld();
    const id = world.addFile('report.pdf', 'v1');
    await sync(world);
    world.write('report.pdf', 'local v2');
    world.editFile(id, 'account v2');
    await sync(world);
    expect(world.localTree().get('report (cloud copy).pdf')).toBe('account v2');
    expect(world.files.get(id)?.content).toBe('local v2');
    await settled(world);
    expect(new Set(world.accountTree().keys())).toEqual(new Set(['report.pdf', 'report (cloud copy).pdf']));
  });

  it('downloads a file whose size the feed does not give', async () => {
    const world = new MemoryWorld();
    world.write('n.txt', 'abc');
    world.pushEntry({ type: 'file', op: 'upsert', id: 'file_x', name: 'n.txt', parentId: null, updatedAt: 'u1' });
    world.files.set('file_x', { id: 'file_x', name: 'n.txt', parentId: null, content: 'xyz', updatedAt: 'u1', trashed: false, versions: [] });
    await sync(world);
    // No record and a size that cannot be compared: both stay.
    expect(world.localTree().get('n (cloud copy).txt')).toBe('xyz');
    expect(world.files.get('file_x')?.content).toBe('abc');
  });

  it.each([
    [25, 25, 'done'],
    [26, 0, 'error'],
  ])('deletes %i files missing locally in the account (sends %i)', async (missing, sent, state) => {
    const world = new MemoryWorld();
    for (let i = 0; i < 30; i += 1) world.addFile(`f${i}.txt`, `content ${i}`);
    await sync(world);
    for (let i = 0; i < missing; i += 1) world.remove(`f${i}.txt`);
    const mark = world.log.length;
    const end = last(await sync(world));
    expect(world.transfersSince(mark).filter((c) => c.op === 'delete')).toHaveLength(sent);
    expect(end.state).toBe(state);
    if (state === 'error') expect(end.message).toBe(guardText(26));
  });

  it('sends no deletion when the whole folder is gone', async () => {
    const world = new MemoryWorld();
    world.addFile('only.txt', 'x');
    await sync(world);
    world.remove('only.txt');
    const end = last(await sync(world));
    expect(world.log.some((c) => c.op === 'delete')).toBe(false);
    expect(end).toMatchObject({ state: 'error', message: guardText(1) });
  });

  it('sends a local edit up before removing a file that left the selection', async () => {
    const world = new MemoryWorld();
    const keep = world.addFolder('Keep');
    const drop = world.addFolder('Drop');
    world.addFile('k.txt', 'k', keep);
    const id = world.addFile('d.txt', 'd', drop);
    await sync(world);
    world.write('Drop/d.txt', 'edited here');
    const selection: SyncSelection = { mode: 'items', folderIds: [keep], fileIds: [] };
    world.storage.remove(STORAGE_KEYS.syncCursor); // a new selection reads the whole feed
    const end = last(await sync(world, { selection }));
    expect(world.files.get(id)?.content).toBe('edited here');
    expect(world.localTree().has('Drop/d.txt')).toBe(false);
    expect(world.localTrash).toContain('edited here');
    expect(end).toEqual({ state: 'done', downloaded: 1, total: 1, message: removedText(1) });
  });

  it('uploads nothing new in "items" mode and records a local file that matches an account file', async () => {
    const world = new MemoryWorld();
    const chosen = world.addFolder('Chosen');
    world.addFile('there.txt', 'same');
    await sync(world, { selection: { mode: 'items', folderIds: [chosen], fileIds: [] } });
    world.write('new.txt', 'fresh');
    world.write('there.txt', 'same');
    const mark = world.log.length;
    world.storage.remove(STORAGE_KEYS.syncCursor);
    await sync(world, { selection: { mode: 'items', folderIds: [chosen], fileIds: [] } });
    expect(ops(world, mark)).toEqual([]);
  });

  it('places nowhere a file whose folder the feed does not know', async () => {
    const world = new MemoryWorld();
    world.pushEntry({ type: 'file', op: 'upsert', id: 'file_o', name: 'orphan.txt', parentId: 'fold_unknown', updatedAt: 'u', size: 1 });
    world.files.set('file_o', { id: 'file_o', name: 'orphan.txt', parentId: 'fold_unknown', content: 'o', updatedAt: 'u', trashed: false, versions: [] });
    expect(last(await sync(world)).state).toBe('done');
    expect(world.localTree()).toEqual(new Map());
  });

  it('makes a stop during downloads keep what was done, with real mtimes, and the old cursor', async () => {
    const world = new MemoryWorld();
    for (let i = 0; i < 5; i += 1) world.addFile(`s${i}.txt`, `s${i}`);
    let downloads = 0;
    world.onCall = (op) => {
      if (op === 'download' && ++downloads === 3) requestSyncStop();
    };
    const end = last(await sync(world));
    world.onCall = null;
    expect(end).toEqual({ state: 'done', downloaded: 0, total: 0, message: 'Stopped.' });
    expect(world.storage.get(STORAGE_KEYS.syncCursor)).toBeNull();
    const mark = world.log.length;
    await sync(world);
    // The three downloaded files are neither sent up again nor fetched again.
    expect(ops(world, mark).sort()).toEqual(['download s3.txt', 'download s4.txt']);
    await settled(world);
  });

  it('ignores a stop asked for while no run is under way', async () => {
    const world = new MemoryWorld();
    world.addFile('a.txt', 'a');
    requestSyncStop();
    expect(last(await sync(world))).toEqual({ state: 'done', downloaded: 1, total: 1 });
  });

  it('ends in error with the service message, or the fallback, when the feed is refused', async () => {
    for (const [thrown, text] of [
      [new Error('Account suspended'), 'Account suspended'],
      [new Error('Could not load changes.'), 'Could not load changes.'],
      ['native text', 'Sync failed.'],
    ] as const) {
      const world = new MemoryWorld();
      const end = last(
        await sync(world, {
          ports: { account: { fetchChanges: () => Promise.reject(thrown), trashFile: () => Promise.resolve() } },
        }),
      );
      expect(end).toEqual({ state: 'error', downloaded: 0, total: 0, message: text });
    }
  });
});

describe('faults a run must not make', () => {
  it("recognises its own writes' echo, and still downloads an account edit that keeps the size", async () => {
    const world = new MemoryWorld();
    world.write('mine.txt', 'aaaa');
    await sync(world);
    const id = world.log.find((c) => c.op === 'upload')?.id as string;
    await sync(world);
    world.write('mine.txt', 'bbbb');
    await sync(world); // replace, whose echo comes in the next feed
    world.editFile(id, 'cccc'); // same size, edited in the account
    const mark = world.log.length;
    await sync(world);
    expect(ops(world, mark)).toEqual(['download mine.txt']);
    expect(world.localTree().get('mine.txt')).toBe('cccc');
    expect(world.violations).toEqual([]);
    await settled(world);
  });

  it('keeps the feed position after a failed download and retries it', async () => {
    const world = new MemoryWorld();
    world.addFile('a.txt', 'a');
    world.addFile('b.txt', 'b');
    await sync(world);
    const cursor = world.storage.get(STORAGE_KEYS.syncCursor);
    world.addFile('c.txt', 'c');
    world.failNext.set('download', 1);
    const end = last(await sync(world));
    expect(end).toMatchObject({ state: 'error', message: failedText(1) });
    expect(world.storage.get(STORAGE_KEYS.syncCursor)).toBe(cursor);
    expect(last(await sync(world)).state).toBe('done');
    expect(world.localTree().get('c.txt')).toBe('c');
  });

  it('neither sends up nor deletes the unfinished file a failed download leaves', async () => {
    const world = new MemoryWorld();
    const kept = world.addFile('kept.txt', 'kept');
    const gone = world.addFile('gone.txt', 'gone');
    world.rng = () => 0; // the failed downloads leave their unfinished files (as killed ones would)
    world.failNext.set('download', 2);
    await sync(world);
    const unfinished = [...world.local.keys()].filter((p) => p.endsWith('.kxpart')).sort();
    expect(unfinished).toHaveLength(2);
    expect(unfinished[0]).toMatch(/^gone\.txt\.\d{12}\.kxpart$/);
    expect(unfinished[1]).toMatch(/^kept\.txt\.\d{12}\.kxpart$/);
    world.rng = () => 1;
    world.deleteFile(gone); // its unfinished file is never taken up again
    await settled(world);
    expect(world.log.filter((c) => c.op === 'upload' || c.op === 'delete')).toEqual([]);
    expect([...world.accountTree().keys()]).toEqual(['kept.txt']);
    expect(world.localTree()).toEqual(new Map([['kept.txt', 'kept']]));
    expect(world.files.get(kept)?.trashed).toBe(false);
  });

  it('retries a failed upload from the records while the feed position moves on', async () => {
    const world = new MemoryWorld();
    world.addFile('a.txt', 'a');
    await sync(world);
    world.write('up.txt', 'to send');
    world.addFile('b.txt', 'b');
    world.failNext.set('upload', 1);
    expect(last(await sync(world))).toMatchObject({ state: 'error', message: failedText(1) });
    expect(world.localTree().get('b.txt')).toBe('b');
    const feedReads = world.log.filter((c) => c.op === 'feed').length;
    expect(last(await sync(world)).state).toBe('done');
    expect([...world.accountTree().keys()].sort()).toEqual(['a.txt', 'b.txt', 'up.txt']);
    // The second run read only the new page: b.txt's change was not read again.
    expect(world.log.filter((c) => c.op === 'download' && c.path === 'b.txt')).toHaveLength(1);
    expect(world.log.filter((c) => c.op === 'feed').length).toBe(feedReads + 1);
  });

  it('never fetches or deletes what the scan cannot see', async () => {
    const world = new MemoryWorld();
    const git = world.addFolder('.git');
    world.addFile('config', 'git config', git);
    world.addFile('desktop.ini', 'ini');
    const linked = world.addFile('linked.txt', 'l');
    const shut = world.addFolder('shut');
    const inside = world.addFile('inner.txt', 'i', shut);
    world.write('node_modules/x.js', 'module');
    await sync(world);
    expect(world.localTree().has('.git/config')).toBe(false);
    // The file becomes a link, the folder unreadable: the scan no longer lists them.
    world.links.add('linked.txt');
    world.unreadable.add('shut');
    await sync(world);
    await sync(world);
    expect(world.log.filter((c) => c.op === 'delete')).toEqual([]);
    expect(world.files.get(linked)?.trashed).toBe(false);
    expect(world.files.get(inside)?.trashed).toBe(false);
    expect(world.log.some((c) => c.path?.startsWith('node_modules'))).toBe(false);
  });

  it('never writes through a local folder link that shares a name with an account folder', async () => {
    const world = new MemoryWorld();
    world.links.add('Photos'); // a link to a folder elsewhere on the disk
    const photos = world.addFolder('Photos');
    const inside = world.addFile('cat.jpg', 'meow', photos);
    world.addFile('top.txt', 'top');
    for (let run = 0; run < 2; run += 1) {
      const end = last(await sync(world));
      expect(end).toMatchObject({ state: 'error', message: failedText(1) });
    }
    expect(world.violations).toEqual([]);
    expect(world.localTree()).toEqual(new Map([['top.txt', 'top']]));
    expect(world.log.filter((c) => c.op === 'delete')).toEqual([]);
    expect(world.files.get(inside)?.trashed).toBe(false);
  });

  it('moves the local copy of a file renamed in the account, so a later edit goes to the right file', async () => {
    const world = new MemoryWorld();
    const id = world.addFile('old.txt', 'text');
    const other = world.addFolder('Other');
    await sync(world);
    world.renameFile(id, 'new.txt', other);
    await sync(world);
    expect([...world.localTree().keys()]).toEqual(['Other/new.txt']);
    world.write('Other/new.txt', 'edited');
    await sync(world);
    expect(world.files.get(id)?.content).toBe('edited');
    expect([...world.files.values()].filter((f) => !f.trashed)).toHaveLength(1);
    await settled(world);
  });

  it('keeps two account files that share one path', async () => {
    const world = new MemoryWorld();
    const a = world.addFile('twin.txt', 'first');
    const b = world.addFile('twin.txt', 'second');
    await sync(world);
    expect(new Set(world.localTree().values())).toEqual(new Set(['first', 'second']));
    world.editFile(b, 'second v2');
    world.editFile(a, 'first v2');
    await sync(world);
    expect(new Set(world.localTree().values())).toEqual(new Set(['first v2', 'second v2']));
    await settled(world);
  });

  it('gives the second of two account files sharing a path a name no local file has', async () => {
    const world = new MemoryWorld();
    world.addFile('twin.txt', 'first');
    const b = world.addFile('twin.txt', 'second');
    world.write('twin (2).txt', 'mine!!'); // the user's own file, of the same size as the second
    await sync(world);
    const tree = world.localTree();
    expect(tree.get('twin (2).txt')).toBe('mine!!');
    expect(tree.get('twin (3).txt')).toBe('second');
    expect(world.files.get(b)?.content).toBe('second');
    await settled(world);
    expect(new Set([...world.files.values()].filter((f) => !f.trashed).map((f) => f.content))).toEqual(new Set(['first', 'second', 'mine!!']));
  });

  it('gives the second of two account files sharing a path a name no other account file has', async () => {
    const world = new MemoryWorld();
    world.addFile('twin.txt', 'first');
    world.addFile('twin.txt', 'second');
    world.addFile('twin (2).txt', 'its own name');
    await settled(world);
    expect(world.localTree().get('twin (2).txt')).toBe('its own name');
    expect(new Set(world.localTree().values())).toEqual(new Set(['first', 'second', 'its own name']));
  });

  it('a file kept from its path by another file’s copy takes the path once that copy leaves', async () => {
    const world = new MemoryWorld();
    const x = world.addFile('a.txt', 'x');
    const y = world.addFile('b.txt', 'yy');
    await settled(world);
    // x takes a name this computer cannot use (its copy stays), y takes x's old name.
    world.renameFile(x, 'x\\y.txt');
    world.renameFile(y, 'a.txt');
    await sync(world);
    expect(world.localTree()).toEqual(new Map([['a.txt', 'x'], ['b.txt', 'yy']]));
    world.renameFile(x, 'x.txt');
    await settled(world);
    expect(world.localTree()).toEqual(new Map([['x.txt', 'x'], ['a.txt', 'yy']]));
  });

  it('a file sharing its path whose folder moved comes back beside its path, not into the old folder', async () => {
    const world = new MemoryWorld();
    const f = world.addFolder('F');
    const first = world.addFile('t.txt', 'first', f);
    world.addFile('t.txt', 'second', f);
    await settled(world);
    expect(world.localTree()).toEqual(new Map([['F/t.txt', 'first'], ['F/t (2).txt', 'second']]));
    // The folder moves and the first file changes in the account; here both copies go, and a file
    // takes the old folder's name.
    world.moveFolder(f, null, 'G');
    world.editFile(first, 'first, edited');
    world.remove('F/t (2).txt');
    world.remove('F/t.txt');
    world.write('F', 'a file where the old folder was');
    await sync(world);
    await settled(world);
    expect(world.localTree()).toEqual(new Map([['G/t.txt', 'second'], ['G/t (2).txt', 'first, edited'], ['F', 'a file where the old folder was']]));
  });

  it('never overwrites a file edited after the scan, nor an existing cloud copy', async () => {
    const world = new MemoryWorld();
    const id = world.addFile('r.txt', 'v1');
    await sync(world);
    world.write('r (cloud copy).txt', 'the user’s own file');
    world.editFile(id, 'v2');
    let scans = 0;
    world.onCall = (op) => {
      // The second scan is the check just before the download would replace the file.
      if (op === 'scan' && ++scans === 2) world.write('r.txt', 'typed after the scan');
    };
    await sync(world);
    world.onCall = null;
    const tree = world.localTree();
    expect(tree.get('r.txt')).toBe('typed after the scan');
    expect(tree.get('r (cloud copy).txt')).toBe('the user’s own file');
    expect(tree.get('r (cloud copy 2).txt')).toBe('v2');
    await settled(world);
    expect(world.files.get(id)?.content).toBe('typed after the scan');
  });

  it.each([
    ['replacing a synced file', 'synced', 'saved during the download'],
    ['bringing back a file deleted here', 'deleted', 'saved during the download'],
    ['placing a new account file', 'new', 'a file of the same name saved meanwhile'],
  ])('keeps an edit saved while a download was %s, and sends it up', async (_label, kind, edit) => {
    const world = new MemoryWorld();
    let id = kind === 'new' ? '' : world.addFile('doc.txt', 'v1');
    await sync(world);
    if (kind === 'deleted') world.remove('doc.txt');
    if (kind === 'new') id = world.addFile('doc.txt', 'account v1');
    else world.editFile(id, 'account v2');
    const accountVersion = world.files.get(id)?.content as string;
    world.whileDownloading = (path) => {
      if (path === 'doc.txt') {
        world.tick();
        world.write('doc.txt', edit);
      }
    };
    await sync(world);
    world.whileDownloading = null;
    const tree = world.localTree();
    expect(tree.get('doc.txt')).toBe(edit);
    expect(tree.get('doc (cloud copy).txt')).toBe(accountVersion);
    await settled(world);
    expect(world.files.get(id)?.content).toBe(edit);
    expect([...world.accountTree().values()].map((f) => f.content)).toContain(accountVersion);
    expect(world.violations).toEqual([]);
  });

  it('sends up an edit made after a download and before the rescan', async () => {
    const world = new MemoryWorld();
    const id = world.addFile('fresh.txt', 'v1');
    world.addFile('other.txt', 'o');
    world.onCall = (op, path) => {
      if (op === 'download' && path === 'other.txt') {
        world.tick();
        world.write('fresh.txt', 'v2'); // same size, a later second than its download
      }
    };
    await sync(world);
    world.onCall = null;
    expect(world.files.get(id)?.content).toBe('v2');
    await settled(world);
  });

  it('does not send the local version up while the account version has no safe copy', async () => {
    const world = new MemoryWorld();
    const id = world.addFile('c.txt', 'v1');
    await sync(world);
    world.write('c.txt', 'local');
    world.editFile(id, 'account');
    world.failNext.set('download', 1);
    expect(last(await sync(world)).state).toBe('error');
    expect(world.files.get(id)?.content).toBe('account');
    await sync(world);
    expect(world.localTree().get('c (cloud copy).txt')).toBe('account');
    expect(world.files.get(id)?.content).toBe('local');
  });

  it('keeps a local file without a record that differs from the account file', async () => {
    const world = new MemoryWorld();
    const id = world.addFile('notes.txt', 'account notes');
    world.write('notes.txt', 'local notes, longer');
    await sync(world);
    expect(world.localTree().get('notes (cloud copy).txt')).toBe('account notes');
    expect(world.files.get(id)?.content).toBe('local notes, longer');
    await settled(world);
  });

  it('keeps a local edit of a file deleted in the account', async () => {
    const world = new MemoryWorld();
    const id = world.addFile('keep.txt', 'v1');
    await sync(world);
    world.write('keep.txt', 'edited locally');
    world.deleteFile(id);
    const end = last(await sync(world));
    expect(end.message).toContain('had changes on this computer');
    expect(world.localTree().get('keep.txt')).toBe('edited locally');
    expect([...world.accountTree().values()].map((f) => f.content)).toEqual(['edited locally']);
    await settled(world);
  });

  it('ends as the last feed operation on an id says', async () => {
    const world = new MemoryWorld();
    const gone = world.addFile('gone.txt', 'g');
    world.deleteFile(gone);
    const back = world.addFile('back.txt', 'b');
    world.deleteFile(back);
    (world.files.get(back) as { trashed: boolean }).trashed = false;
    world.renameFile(back, 'back.txt');
    const mark = world.log.length;
    await sync(world);
    expect(ops(world, mark)).toEqual(['download back.txt']);
    expect([...world.localTree().keys()]).toEqual(['back.txt']);
  });

  it('lets only the newest run write and report when runs overlap or the root is cleared', async () => {
    const world = new MemoryWorld();
    for (let i = 0; i < 4; i += 1) world.addFile(`o${i}.txt`, `o${i}`);
    const first: SyncProgress[] = [];
    let second: Promise<SyncProgress[]> | null = null;
    world.onCall = (op) => {
      if (op === 'download' && second === null) {
        clearSyncState('root', world.storage);
        second = sync(world);
      }
    };
    await runFolderSync('tok', world.root, (p) => first.push(p), { selection: { mode: 'all' }, account: 'user-1', ports: world.ports() });
    world.onCall = null;
    expect(first.map((p) => p.state)).toEqual(['running']);
    const secondReports = await (second as unknown as Promise<SyncProgress[]>);
    expect(last(secondReports).state).toBe('done');
    await settled(world);
  });

  it('refuses names that would leave the sync root', async () => {
    const world = new MemoryWorld();
    const up = world.addFolder('..');
    const loopA = world.addFolder('A');
    const loopB = world.addFolder('B', loopA);
    world.moveFolder(loopA, loopB);
    for (const [name, parent] of [['', null], ['.', null], ['..', null], ['a/b', null], ['nul\0l', null], ['x.txt', up], ['y.txt', loopB]] as const) {
      world.pushEntry({ type: 'file', op: 'upsert', id: `bad_${name}_${parent}`, name, parentId: parent, updatedAt: 'u', size: 1 });
    }
    world.addFile('fine.txt', 'f');
    const end = last(await sync(world));
    expect(end.state).toBe('error');
    expect(end.message).toMatch(/^7 items in your Korvane Drive have names this computer cannot use/);
    expect(world.violations).toEqual([]);
    expect([...world.localTree().keys()]).toEqual(['fine.txt']);
  });

  it('skips feed entries it cannot use, reports them, and syncs the rest', async () => {
    const world = new MemoryWorld();
    world.addFile('good.txt', 'fine');
    for (const junk of [null, 42, 'text', {}, { id: '' }, { type: 'file', op: 'upsert', id: 'f_x', name: 'x.txt', parentId: { id: 1 } }]) {
      world.pushEntry(junk as never);
    }
    world.pushEntry({ type: 'file', op: 'upsert', id: 'f_odd', name: 'odd.txt', parentId: null, updatedAt: 'u', size: '3' as never });
    world.files.set('f_odd', { id: 'f_odd', name: 'odd.txt', parentId: null, content: 'odd', updatedAt: 'u', trashed: false, versions: [] });
    const end = last(await sync(world));
    expect(end).toMatchObject({ state: 'error', message: '6 items in your Korvane Drive have names this computer cannot use, so they were not synced.' });
    expect(world.localTree()).toEqual(new Map([['good.txt', 'fine'], ['odd.txt', 'odd']]));
  });

  it.each([
    ['a repeated cursor', (page: ChangesPage) => ({ ...page, nextCursor: '0', hasMore: true })],
    ['no cursor', (page: ChangesPage) => ({ ...page, nextCursor: '', hasMore: true })],
  ])('ends a feed that says more follows with %s', async (_label, bend) => {
    const world = new MemoryWorld();
    world.addFile('a.txt', 'a');
    const fetchChanges = async (cursor: string | null, limit: number) => bend(await world.ports().account.fetchChanges(cursor, limit));
    const end = last(await sync(world, { ports: { account: { fetchChanges, trashFile: async () => undefined } } }));
    expect(end).toEqual({ state: 'error', downloaded: 0, total: 0, message: FEED_STUCK_TEXT });
  });

  it('ends in error with the stored state intact when the records no longer fit', async () => {
    const world = new MemoryWorld();
    world.addFile('a.txt', 'a');
    await sync(world);
    const before = new Map(world.storage.values);
    for (let i = 0; i < 200; i += 1) world.write(`new-${i}-with-a-long-name.txt`, `n${i}`);
    world.storage.quota = world.storage.used() + 5;
    const end = last(await sync(world));
    expect(end).toMatchObject({ state: 'error', message: STORAGE_FULL_TEXT });
    expect(world.storage.values.get(STORAGE_KEYS.syncNodes)).toBe(before.get(STORAGE_KEYS.syncNodes));
    expect(world.storage.values.get(STORAGE_KEYS.syncCursor)).toBe(before.get(STORAGE_KEYS.syncCursor));
  });

  it.each([
    // Another account never runs on a folder whose records are the first account's: nothing is read or sent.
    ['another account', { account: 'user-2' }, 0, OTHER_ACCOUNT_TEXT],
    // Another root starts from the whole feed, with records of its own.
    ['another root', { root: '/home/user/Other' }, 1, undefined],
  ] as const)('never uses the records of %s', async (_label, other, feedReads, message) => {
    const world = new MemoryWorld();
    for (let i = 0; i < 3; i += 1) world.addFile(`a${i}.txt`, `a${i}`);
    await sync(world);
    for (let i = 0; i < 3; i += 1) world.remove(`a${i}.txt`);
    const mark = world.log.length;
    const before = world.log.filter((c) => c.op === 'feed').length;
    const end = last(await sync(world, other));
    expect(world.transfersSince(mark).filter((c) => c.op === 'delete')).toEqual([]);
    expect(world.log.filter((c) => c.op === 'feed').length).toBe(before + feedReads);
    if (message !== undefined) expect(end).toEqual({ state: 'error', downloaded: 0, total: 0, message });
  });
});

/** Every account file's content (current and earlier versions), for "both versions are kept" checks. */
function accountContents(world: MemoryWorld): string[] {
  return [...world.files.values()].filter((f) => !f.trashed).map((f) => f.content);
}

describe('no account version this computer never had is replaced', () => {
  it('1a: a file edited on both sides that leaves the selection keeps both versions in the account', async () => {
    const world = new MemoryWorld();
    const keep = world.addFolder('Keep');
    const drop = world.addFolder('Drop');
    world.addFile('k.txt', 'k', keep);
    const id = world.addFile('d.txt', 'd v1', drop);
    await sync(world);
    world.write('Drop/d.txt', 'edited here');
    world.editFile(id, 'edited in the account');
    world.storage.remove(STORAGE_KEYS.syncCursor); // a new selection reads the whole feed
    const end = last(await sync(world, { selection: { mode: 'items', folderIds: [keep], fileIds: [] } }));
    expect(end).toEqual({ state: 'done', downloaded: 1, total: 1, message: removedText(1) });
    expect(world.violations).toEqual([]);
    expect(world.files.get(id)?.content).toBe('edited here');
    // The account's edit is a file of its own beside it, and nothing of Drop stays on this computer.
    expect(world.accountTree().get('Drop/d (cloud copy).txt')?.content).toBe('edited in the account');
    expect([...world.localTree().keys()]).toEqual(['Keep/k.txt']);
  });

  it('1b: a file paired by size alone and then edited here never replaces the content it was paired with', async () => {
    const world = new MemoryWorld();
    const id = world.addFile('same.txt', 'account');
    world.write('same.txt', 'local!!'); // same size, another content: paired without a transfer
    await sync(world);
    world.tick();
    world.write('same.txt', 'edited here');
    await sync(world);
    expect(world.violations).toEqual([]);
    expect(world.files.get(id)?.content).toBe('edited here');
    expect(world.localTree().get('same (cloud copy).txt')).toBe('account');
    await settled(world);
    expect(accountContents(world).sort()).toEqual(['account', 'edited here']);
  });

  it('1c: a renamed and edited account file whose download fails is not replaced from its old path', async () => {
    const world = new MemoryWorld();
    const id = world.addFile('old.txt', 'v1');
    await sync(world);
    world.write('old.txt', 'edited here');
    world.renameFile(id, 'new.txt');
    world.editFile(id, 'edited in the account');
    world.failNext.set('download', 1);
    const end = last(await sync(world));
    expect(end).toMatchObject({ state: 'error', message: failedText(1) });
    expect(world.files.get(id)?.content).toBe('edited in the account');
    expect(world.violations).toEqual([]);
    await settled(world);
    expect(world.violations).toEqual([]);
    expect(accountContents(world).sort()).toEqual(['edited here', 'edited in the account']);
  });

  it('1d: an account change after the feed was read and before the replace is kept beside, then replaced', async () => {
    const world = new MemoryWorld();
    const id = world.addFile('r.txt', 'v1');
    await sync(world);
    world.write('r.txt', 'edited here');
    let edited = false;
    world.onCall = (op) => {
      if (op === 'replace' && !edited) {
        edited = true;
        world.editFile(id, 'edited in the account meanwhile');
      }
    };
    await sync(world);
    world.onCall = null;
    expect(world.violations).toEqual([]);
    expect(world.localTree().get('r (cloud copy).txt')).toBe('edited in the account meanwhile');
    expect(world.files.get(id)?.content).toBe('edited here');
    await settled(world);
    expect(accountContents(world).sort()).toEqual(['edited here', 'edited in the account meanwhile']);
  });
});

describe('nothing is written through a link or outside the folder', () => {
  it('2: a link or a file of the user named "<name>.kxpart" is never opened, sent up or taken', async () => {
    const world = new MemoryWorld();
    world.links.add('doc.txt.kxpart'); // a link to a file elsewhere
    world.write('notes.txt.kxpart', 'the user’s own');
    const doc = world.addFile('doc.txt', 'account doc');
    world.addFile('notes.txt', 'account notes');
    await sync(world);
    expect(world.violations).toEqual([]);
    expect(world.localTree()).toEqual(new Map([['doc.txt', 'account doc'], ['notes.txt', 'account notes']]));
    expect(world.local.get('notes.txt.kxpart')?.content).toBe('the user’s own');
    world.editFile(doc, 'account doc v2');
    await settled(world);
    expect(world.violations).toEqual([]);
    expect(world.localTree().get('doc.txt')).toBe('account doc v2');
    expect(world.log.some((c) => c.op === 'upload' || c.op === 'delete')).toBe(false);
  });
});

describe('every file reaches a settled state', () => {
  const long = (bytes: number, ext = '.txt') => `${'é'.repeat(Math.floor((bytes - ext.length) / 2))}${'x'.repeat((bytes - ext.length) % 2)}${ext}`;

  it.each([
    ['253', 253],
    ['254', 254],
    ['255', 255],
  ])('3a: a %s-byte name syncs, and its cloud copy and numbered names are shortened to fit', async (_label, bytes) => {
    const world = new MemoryWorld();
    const name = long(bytes);
    expect(new TextEncoder().encode(name).length).toBe(bytes);
    const id = world.addFile(name, 'v1');
    world.addFile(name, 'twin'); // a second account file of the same name
    await sync(world);
    expect(new Set(world.localTree().values())).toEqual(new Set(['v1', 'twin']));
    world.write(name, 'edited here');
    world.editFile(id, 'edited in the account');
    await settled(world);
    expect(world.violations).toEqual([]);
    for (const path of world.localTree().keys()) {
      expect(new TextEncoder().encode(path).length).toBeLessThanOrEqual(255);
      expect(path.endsWith('.txt')).toBe(true);
    }
    expect(new Set(world.localTree().values())).toEqual(new Set(['twin', 'edited here', 'edited in the account']));
    expect(accountContents(world).sort()).toEqual(['edited here', 'edited in the account', 'twin']);
  });

  it('3a: an account name longer than a local name can be is listed as not synced in every run', async () => {
    const world = new MemoryWorld();
    world.addFile(long(256), 'too long');
    world.addFile('fine.txt', 'fine');
    for (let run = 0; run < 3; run += 1) {
      const end = last(await sync(world));
      expect(end).toMatchObject({ state: 'error', message: refusedText(1, long(256)) });
    }
    expect(world.localTree()).toEqual(new Map([['fine.txt', 'fine']]));
  });

  it('3b: a local file where the account has a folder is reported once by name until renamed', async () => {
    const world = new MemoryWorld();
    world.write('Plans', 'local plans');
    const plans = world.addFolder('Plans');
    world.addFile('q.txt', 'q', plans);
    world.addFile('other.txt', 'other');
    for (let run = 0; run < 2; run += 1) {
      const mark = world.log.length;
      const end = last(await sync(world));
      expect(end).toMatchObject({ state: 'error', message: clashText(1, 'Plans') });
      // Everything else syncs, and the clash is not retried as a failed download.
      expect(world.transfersSince(mark).filter((c) => c.op === 'download' && c.path?.startsWith('Plans'))).toEqual([]);
    }
    expect(world.storage.get(STORAGE_KEYS.syncCursor)).not.toBeNull(); // the feed position moved on
    expect(world.localTree().get('other.txt')).toBe('other');
    world.rename('Plans', 'Plans (mine)');
    await settled(world);
    expect(world.violations).toEqual([]);
    expect(world.localTree()).toEqual(new Map([['Plans/q.txt', 'q'], ['other.txt', 'other'], ['Plans (mine)', 'local plans']]));
    expect(new Set(world.accountTree().keys())).toEqual(new Set(['Plans/q.txt', 'other.txt', 'Plans (mine)']));
  });

  it('3b: a local file replaced by a folder of the same name: the file goes to the account Trash, the folder up', async () => {
    const world = new MemoryWorld();
    const id = world.addFile('Plans', 'a file');
    await sync(world);
    world.remove('Plans');
    world.write('Plans/new.txt', 'in a folder now');
    const end = last(await sync(world));
    expect(end.state).toBe('done');
    expect(world.files.get(id)?.trashed).toBe(true);
    expect(world.accountTree().get('Plans/new.txt')?.content).toBe('in a folder now');
    await settled(world);
  });

  it('3b: an account file where a local folder is: reported by name until renamed, then both sync', async () => {
    const world = new MemoryWorld();
    world.write('Notes/a.txt', 'a');
    world.addFile('Notes', 'account notes');
    const end = last(await sync(world));
    expect(end).toMatchObject({ state: 'error', message: clashText(1, 'Notes') });
    expect(world.accountTree().get('Notes/a.txt')?.content).toBe('a');
    world.rename('Notes/a.txt', 'Notes2/a.txt');
    await settled(world);
    expect(world.localTree()).toEqual(new Map([['Notes', 'account notes'], ['Notes2/a.txt', 'a']]));
  });

  it('3b: an account file replaced by a folder of that name in the account settles in the same run', async () => {
    const world = new MemoryWorld();
    const id = world.addFile('Plans', 'a file');
    await sync(world);
    world.deleteFile(id);
    const plans = world.addFolder('Plans');
    world.addFile('q.txt', 'q', plans);
    const end = last(await sync(world));
    expect(end).toEqual({ state: 'done', downloaded: 1, total: 1 });
    expect(world.localTree()).toEqual(new Map([['Plans/q.txt', 'q']]));
    await settled(world);
  });

  it('3c: a local name the account cannot hold as it is is listed by name and never sent as another path', async () => {
    const world = new MemoryWorld();
    world.write('a\\b.txt', 'backslash', true);
    world.write('caf\uFFFD.txt', 'not UTF-8', true); // as the scan shows a name with a byte that is not UTF-8
    world.write('ok.txt', 'fine');
    for (let run = 0; run < 2; run += 1) {
      const end = last(await sync(world));
      expect(end).toMatchObject({ state: 'error', message: localNamesText(2, 'a\\b.txt') });
    }
    expect(world.violations).toEqual([]);
    expect([...world.accountTree().keys()]).toEqual(['ok.txt']);
    world.remove('a\\b.txt');
    world.write('a-b.txt', 'backslash');
    world.remove('caf\uFFFD.txt');
    world.write('cafe.txt', 'not UTF-8');
    await settled(world);
    expect(new Set(world.accountTree().keys())).toEqual(new Set(['ok.txt', 'a-b.txt', 'cafe.txt']));
  });

  it('3c: a name this computer cannot use outside "Only what I choose" is not reported', async () => {
    const world = new MemoryWorld();
    const chosen = world.addFolder('Chosen');
    const other = world.addFolder('Other');
    world.addFile('in.txt', 'in', chosen);
    world.addFile('x\\y.txt', 'backslash', other);
    world.addFile(long(256), 'too long', other);
    const selection: SyncSelection = { mode: 'items', folderIds: [chosen], fileIds: [] };
    for (let run = 0; run < 2; run += 1) {
      const end = last(await sync(world, { selection }));
      expect(end.state).toBe('done');
      expect(end.message).toBeUndefined();
    }
    expect(world.localTree()).toEqual(new Map([['Chosen/in.txt', 'in']]));
  });

  it('3c: an account name with a backslash is listed as not synced in every run, never fetched as a path', async () => {
    const world = new MemoryWorld();
    world.addFile('x\\y.txt', 'backslash');
    world.addFile('fine.txt', 'fine');
    for (let run = 0; run < 2; run += 1) {
      expect(last(await sync(world))).toMatchObject({ state: 'error', message: refusedText(1, 'x\\y.txt') });
    }
    expect(world.localTree()).toEqual(new Map([['fine.txt', 'fine']]));
  });

  it('a sync folder that cannot be read at all ends the run before anything is done', async () => {
    const world = new MemoryWorld();
    world.addFile('a.txt', 'a');
    await sync(world);
    world.editFile([...world.files.keys()][0] as string, 'changed');
    const mark = world.log.length;
    const scan = async () => [{ relPath: '', absPath: world.root, size: 0, mtime: 0, issue: 'unreadable' as const }];
    const end = last(await sync(world, { ports: { local: { ...world.ports().local, scan } } }));
    expect(end).toEqual({ state: 'error', downloaded: 0, total: 0, message: unreadableText(1, '') });
    expect(world.transfersSince(mark)).toEqual([]);
  });

  it('a folder the scan cannot read is listed; nothing below it is deleted, fetched or taken as gone', async () => {
    const world = new MemoryWorld();
    const shut = world.addFolder('shut');
    const inside = world.addFile('in.txt', 'v1', shut);
    world.addFile('top.txt', 'top');
    await sync(world);
    world.unreadable.add('shut');
    world.editFile(inside, 'v2');
    for (let run = 0; run < 2; run += 1) {
      const end = last(await sync(world));
      expect(end).toMatchObject({ state: 'error', message: unreadableText(1, 'shut') });
    }
    expect(world.violations).toEqual([]);
    expect(world.files.get(inside)?.trashed).toBe(false);
    // Readable again: the account's change, kept for later, comes down.
    world.unreadable.clear();
    await settled(world);
    expect(world.localTree().get('shut/in.txt')).toBe('v2');
  });
});

describe("the client's own writes never come back", () => {
  it('4a: a run taken over by a new selection records the downloads it finished', async () => {
    const world = new MemoryWorld();
    for (let i = 0; i < 5; i += 1) world.addFile(`s${i}.txt`, `s${i}`);
    let downloads = 0;
    world.onCall = (op) => {
      if (op === 'download' && ++downloads === 3) clearSyncState('selection', world.storage);
    };
    const reports = await sync(world);
    world.onCall = null;
    expect(reports.every((p) => p.state === 'running')).toBe(true); // it reports nothing more
    const stored = loadSyncState(world.storage, { account: 'user-1', root: world.root });
    expect([...stored.nodes.keys()].sort()).toEqual(['s0.txt', 's1.txt', 's2.txt']);
    for (const node of stored.nodes.values()) expect(node.unverified).toBeUndefined();
    const mark = world.log.length;
    await settled(world);
    expect(ops(world, mark).sort()).toEqual(['download s3.txt', 'download s4.txt']);
  });

  it('4a: a run ended by Stop syncing writes nothing back', async () => {
    const world = new MemoryWorld();
    for (let i = 0; i < 4; i += 1) world.addFile(`s${i}.txt`, `s${i}`);
    let downloads = 0;
    world.onCall = (op) => {
      if (op === 'download' && ++downloads === 2) clearSyncState('root', world.storage);
    };
    await sync(world);
    world.onCall = null;
    expect(world.storage.get(STORAGE_KEYS.syncNodes)).toBeNull();
  });

  it('4b: a download of a later version than the feed described is recorded as written, not sent back', async () => {
    const world = new MemoryWorld();
    const id = world.addFile('grow.txt', 'v1');
    world.onCall = (op) => {
      if (op === 'download') world.editFile(id, 'version two, longer');
    };
    const mark = world.log.length;
    await sync(world);
    world.onCall = null;
    expect(ops(world, mark)).toEqual(['download grow.txt']);
    await settled(world);
    expect(world.log.some((c) => c.op === 'replace' || c.op === 'upload')).toBe(false);
    expect(world.localTree().get('grow.txt')).toBe('version two, longer');
  });
});

describe('one folder, one account', () => {
  it.each([
    ['the account it was set up for', (w: MemoryWorld) => w.storage.set(STORAGE_KEYS.syncOwner, JSON.stringify({ root: w.root, account: 'user-1' }))],
    ['the account whose records it holds', () => undefined],
  ])('5: a run of another account than %s changes nothing', async (_label, own) => {
    const world = new MemoryWorld();
    world.addFile('mine.txt', 'first account');
    await sync(world);
    own(world);
    world.write('theirs.txt', 'a file of the first account');
    const before = new Map(world.storage.values);
    const mark = world.log.length;
    const end = last(await sync(world, { account: 'user-2' }));
    expect(end).toEqual({ state: 'error', downloaded: 0, total: 0, message: OTHER_ACCOUNT_TEXT });
    expect(world.log.slice(mark)).toEqual([]);
    expect(world.storage.values).toEqual(before);
  });
});

describe('what an upload costs and records', () => {
  it('looks each account folder up at most once a run, and not at all when the feed knows it', async () => {
    const world = new MemoryWorld();
    world.addFile('seed.txt', 'seed', world.addFolder('Known'));
    await sync(world);
    // The deepest folder first: its upload's answer names the folders on its way too.
    for (const path of ['top.txt', 'Docs/Sub/a.txt', 'Docs/Sub/b.txt', 'Known/a.txt', 'Known/b.txt', 'Docs/a.txt', 'Docs/b.txt', 'Pics/a.txt']) world.write(path, `c ${path}`);
    const mark = world.log.length;
    expect(last(await sync(world)).state).toBe('done');
    // Docs and Pics in the top, Sub in Docs: one listing each; Known from the feed: none.
    expect(world.listingsSince(mark)).toBe(3);
    expect(new Set(world.accountTree().keys())).toEqual(
      new Set(['Known/seed.txt', 'top.txt', 'Known/a.txt', 'Known/b.txt', 'Docs/a.txt', 'Docs/b.txt', 'Docs/Sub/a.txt', 'Docs/Sub/b.txt', 'Pics/a.txt']),
    );
    expect([...world.folders.values()].map((f) => f.name).sort()).toEqual(['Docs', 'Known', 'Pics', 'Sub']);
    await settled(world);
  });

  it('finds a folder gone since the feed was read by path again, and makes it once', async () => {
    const world = new MemoryWorld();
    const known = world.addFolder('Known');
    world.addFile('seed.txt', 'seed', known);
    await sync(world);
    world.write('Known/a.txt', 'a');
    world.write('Known/b.txt', 'b');
    world.onCall = (op) => {
      if (op === 'upload' && world.folders.get(known)?.trashed === undefined) world.trashFolder(known);
    };
    const end = last(await sync(world));
    world.onCall = null;
    expect(end.state).toBe('done');
    const made = [...world.folders].filter(([id, f]) => f.name === 'Known' && id !== known);
    expect(made).toHaveLength(1);
    const tree = world.accountTree();
    expect(tree.get('Known/a.txt')?.parentId).toBe(made[0]?.[0]);
    expect(tree.get('Known/b.txt')?.parentId).toBe(made[0]?.[0]);
    expect(world.violations).toEqual([]);
  });

  it.each([
    ['a new file', 'upload', (world: MemoryWorld) => world.write('doc.txt', 'v1')],
    ['a new version', 'replace', (world: MemoryWorld) => world.write('doc.txt', 'v1 edited')],
  ] as const)('records the size and time of %s as sent, not as scanned', async (_label, op, change) => {
    const world = new MemoryWorld();
    if (op === 'replace') {
      world.write('doc.txt', 'v1');
      await settled(world);
    }
    change(world);
    world.tick();
    let saved = false;
    world.onCall = (called) => {
      if (called === op && !saved) {
        saved = true;
        world.tick();
        world.write('doc.txt', 'saved after the scan');
      }
    };
    await sync(world);
    world.onCall = null;
    expect([...world.accountTree().values()].map((f) => f.content)).toEqual(['saved after the scan']);
    const mark = world.log.length;
    await sync(world);
    await sync(world);
    expect(ops(world, mark)).toEqual([]);
  });
});

describe('changes that cross settle in one run', () => {
  /** The two sides hold the same files (by path and content), and a further run moves nothing. */
  async function agreeAfterOneRun(world: MemoryWorld): Promise<void> {
    expect(last(await sync(world)).state).toBe('done');
    const account = new Map([...world.accountTree()].map(([path, f]) => [path, f.content]));
    expect(world.localTree()).toEqual(account);
    const mark = world.log.length;
    await sync(world);
    expect(ops(world, mark)).toEqual([]);
    expect(world.violations).toEqual([]);
  }

  it.each([
    [
      'two files swap names in the account',
      (world: MemoryWorld, a: string, b: string) => {
        world.renameFile(a, 'tmp.txt');
        world.renameFile(b, 'a.txt');
        world.renameFile(a, 'b.txt');
      },
      { 'a.txt': 'bravo!', 'b.txt': 'alpha' },
    ],
    [
      'a file is trashed and another renamed to its name',
      (world: MemoryWorld, a: string, b: string) => {
        world.deleteFile(b);
        world.renameFile(a, 'b.txt');
      },
      { 'b.txt': 'alpha' },
    ],
    [
      'a file moves into a folder and another takes its name',
      (world: MemoryWorld, a: string, b: string) => {
        world.renameFile(a, 'a.txt', world.addFolder('In'));
        world.renameFile(b, 'a.txt');
      },
      { 'In/a.txt': 'alpha', 'a.txt': 'bravo!' },
    ],
  ])('%s', async (_label, cross, expected) => {
    const world = new MemoryWorld();
    const a = world.addFile('a.txt', 'alpha');
    const b = world.addFile('b.txt', 'bravo!');
    await settled(world);
    cross(world, a, b);
    await agreeAfterOneRun(world);
    expect(Object.fromEntries(world.localTree())).toEqual(expected);
    // An edit here goes to the account file at that path.
    const [path] = Object.keys(expected);
    world.write(path as string, 'edited here');
    await sync(world);
    expect(world.accountTree().get(path as string)?.content).toBe('edited here');
    expect(new Set(accountContents(world))).toEqual(new Set(Object.values(expected).map((c) => (c === expected[path as keyof typeof expected] ? 'edited here' : c))));
  });

  it.each([
    [
      'two folders swap names in the account',
      (world: MemoryWorld, a: string, b: string) => {
        world.moveFolder(a, null, 'tmp');
        world.moveFolder(b, null, 'A');
        world.moveFolder(a, null, 'B');
      },
      { 'A/y.txt': 'why', 'A/same.txt': 'in B', 'B/x.txt': 'ex', 'B/same.txt': 'in A' },
    ],
    [
      'a folder is renamed',
      (world: MemoryWorld, a: string) => world.moveFolder(a, null, 'A2'),
      { 'A2/x.txt': 'ex', 'A2/same.txt': 'in A', 'B/y.txt': 'why', 'B/same.txt': 'in B' },
    ],
    [
      'a folder moves into another',
      (world: MemoryWorld, a: string, b: string) => world.moveFolder(a, b),
      { 'B/A/x.txt': 'ex', 'B/A/same.txt': 'in A', 'B/y.txt': 'why', 'B/same.txt': 'in B' },
    ],
  ])('%s', async (_label, cross, expected) => {
    const world = new MemoryWorld();
    const a = world.addFolder('A');
    const b = world.addFolder('B');
    world.addFile('x.txt', 'ex', a);
    world.addFile('same.txt', 'in A', a);
    world.addFile('y.txt', 'why', b);
    world.addFile('same.txt', 'in B', b);
    await settled(world);
    cross(world, a, b);
    await agreeAfterOneRun(world);
    expect(Object.fromEntries(world.localTree())).toEqual(expected);
    world.write('B/same.txt', 'edited here');
    await sync(world);
    expect(world.accountTree().get('B/same.txt')?.content).toBe('edited here');
  });

  it('a folder renamed in the account still brings its files along after a run stopped before it did', async () => {
    const world = new MemoryWorld();
    const a = world.addFolder('A');
    world.addFile('x.txt', 'ex', a);
    await settled(world);
    world.moveFolder(a, null, 'A2');
    world.onCall = (op) => {
      if (op === 'scan') requestSyncStop();
    };
    expect(last(await sync(world)).message).toBe('Stopped.');
    world.onCall = null;
    await agreeAfterOneRun(world);
    expect(world.localTree()).toEqual(new Map([['A2/x.txt', 'ex']]));
  });

  it.each([
    ['two files swap names here', (world: MemoryWorld) => {
      world.rename('a.txt', 'tmp');
      world.rename('b.txt', 'a.txt');
      world.rename('tmp', 'b.txt');
    }],
    ['two folders swap names here', (world: MemoryWorld) => {
      world.rename('A/x.txt', 'tmp/x.txt');
      world.rename('B/y.txt', 'A/y.txt');
      world.rename('tmp/x.txt', 'B/x.txt');
    }],
  ])('%s', async (_label, cross) => {
    const world = new MemoryWorld();
    world.write('a.txt', 'alpha');
    world.tick();
    world.write('b.txt', 'bravo!');
    world.write('A/x.txt', 'ex');
    world.write('B/y.txt', 'why, longer');
    await settled(world);
    cross(world);
    await agreeAfterOneRun(world);
  });

  it.each([
    ['in the same run', 0],
    ['by the next run when the deletion fails', 1],
  ])('a file brought down and deleted here before the run looked again is deleted in the account %s', async (_label, failures) => {
    const world = new MemoryWorld();
    world.addFile('old.txt', 'old');
    await settled(world);
    const gone = world.addFile('gone.txt', 'gone');
    world.addFile('stays.txt', 'stays');
    world.onCall = (op, path) => {
      if (op === 'download' && path === 'stays.txt') world.remove('gone.txt');
    };
    world.failNext.set('delete', failures);
    await sync(world);
    world.onCall = null;
    expect(world.files.get(gone)?.trashed).toBe(failures === 0);
    await agreeAfterOneRun(world);
    expect(world.files.get(gone)?.trashed).toBe(true);
    expect([...world.localTree().keys()].sort()).toEqual(['old.txt', 'stays.txt']);
  });
});

describe('nothing piles up', () => {
  /** Ports over the world whose replaces fail whenever they would replace (a full account), and uploads too when asked. */
  function fullAccount(world: MemoryWorld, uploadsFail = false): Partial<SyncPorts> {
    const base = world.ports().transfers;
    return {
      transfers: {
        ...base,
        replace: async (token, id, absPath, name, expect) => {
          const held = world.files.get(id);
          if (held && held.updatedAt === expect.updatedAt) throw new Error('The account is full.');
          return base.replace(token, id, absPath, name, expect);
        },
        upload: async (token, absPath, place, name) => {
          if (uploadsFail) throw new Error('The account is full.');
          return base.upload(token, absPath, place, name);
        },
      },
    };
  }

  const copies = (paths: Iterable<string>) => [...paths].filter((p) => p.includes('cloud copy')).sort();
  const accountCopies = (world: MemoryWorld) => copies([...world.files.values()].filter((f) => !f.trashed).map((f) => world.accountPath(f)));

  it.each([
    ['paired by size alone', false, 'pair'],
    ['paired by size alone, uploads failing too', true, 'pair'],
    ['changed in the account after the feed was read', false, 'meanwhile'],
  ] as const)('a replace that keeps failing fetches the account version beside once, however many runs (%s)', async (_label, uploadsFail, how) => {
    const world = new MemoryWorld();
    const id = world.addFile('doc.txt', 'account');
    if (how === 'pair') world.write('doc.txt', 'local!!'); // same size, another content: paired by size alone
    await settled(world);
    world.write('doc.txt', 'edited here');
    if (how === 'meanwhile') {
      world.onCall = (op) => {
        if (op === 'scan' && world.files.get(id)?.content === 'account') world.editFile(id, 'edited in the account');
      };
    }
    const ports = fullAccount(world, uploadsFail);
    for (let run = 0; run < 4; run += 1) expect(last(await sync(world, { ports })).state).toBe('error');
    world.onCall = null;
    expect(copies(world.localTree().keys())).toHaveLength(1);
    expect(accountCopies(world).length).toBeLessThanOrEqual(1);
    // Room again: the edit goes up, over the version kept beside.
    await settled(world);
    expect(world.files.get(id)?.content).toBe('edited here');
    expect(accountCopies(world)).toHaveLength(1);
    expect(world.violations).toEqual([]);
  });

  it.each([
    ['the replace fails', false, false],
    ['the copy cannot go up', true, false],
    ['the copy can neither go up nor leave', true, true],
  ])('a file leaving the selection, edited on both sides, keeps at most one copy when %s', async (_label, uploadsFail, copyStays) => {
    const world = new MemoryWorld();
    const keep = world.addFolder('Keep');
    const drop = world.addFolder('Drop');
    world.addFile('k.txt', 'k', keep);
    const id = world.addFile('d.txt', 'd v1', drop);
    await settled(world);
    world.write('Drop/d.txt', 'edited here');
    world.editFile(id, 'edited in the account');
    world.storage.remove(STORAGE_KEYS.syncCursor);
    const selection: SyncSelection = { mode: 'items', folderIds: [keep], fileIds: [] };
    const ports = fullAccount(world, uploadsFail);
    if (copyStays) {
      const base = world.ports().local;
      ports.local = { ...base, trash: async (absPath) => (absPath.includes('cloud copy') ? Promise.reject(new Error('no Trash')) : base.trash(absPath)) };
    }
    for (let run = 0; run < 4; run += 1) expect(last(await sync(world, { selection, ports })).state).toBe('error');
    expect(copies(world.localTree().keys()).length).toBeLessThanOrEqual(1);
    expect(accountCopies(world).length).toBeLessThanOrEqual(1);
    expect(world.localTree().get('Drop/d.txt')).toBe('edited here');
    // Room again: the edit goes up, both versions stay in the account, and Drop leaves this computer.
    await sync(world, { selection });
    await sync(world, { selection });
    expect(world.violations).toEqual([]);
    expect(world.files.get(id)?.content).toBe('edited here');
    if (copyStays) {
      // The account's version stays here, kept beside (and in the file's version history).
      expect(world.localTree()).toEqual(new Map([['Keep/k.txt', 'k'], ['Drop/d (cloud copy).txt', 'edited in the account']]));
    } else {
      expect(accountContents(world)).toContain('edited in the account');
      expect([...world.localTree().keys()]).toEqual(['Keep/k.txt']);
    }
  });
});

describe('Stop syncing means stop', () => {
  const SYNC_KEYS = [STORAGE_KEYS.syncNodes, STORAGE_KEYS.syncFolders, STORAGE_KEYS.syncCursor, STORAGE_KEYS.syncParked, STORAGE_KEYS.syncJournal];
  const stateLeft = (world: MemoryWorld) => SYNC_KEYS.filter((key) => world.storage.get(key) !== null);

  it.each([
    ['the change feed is read', 'feed', 1],
    ['the whole change feed is read again (a folder moved)', 'feed', 2],
    ['the folder is scanned', 'scan', 1],
    ['a file comes down', 'download', 2],
    ['a version kept beside comes down', 'download', 3],
    ['a file goes up', 'upload', 1],
    ['a new version goes up', 'replace', 1],
    ['a file goes to the Trash', 'trash', 1],
  ] as const)('while %s: nothing more is transferred or written', async (_label, op, nth) => {
    const world = new MemoryWorld();
    const docs = world.addFolder('Docs');
    const edited = world.addFile('edited.txt', 'v1');
    const gone = world.addFile('gone.txt', 'gone');
    world.addFile('paired.txt', 'account');
    world.write('paired.txt', 'local!!'); // paired by size alone: its account version is kept beside before a replace
    await sync(world);
    world.write('paired.txt', 'paired, edited here');
    world.editFile(world.addFile('new.txt', 'n', docs), 'new v2');
    world.addFile('more.txt', 'more', docs);
    world.deleteFile(gone);
    world.write('edited.txt', 'edited here');
    world.write('mine.txt', 'mine');
    world.moveFolder(docs, null, 'Papers');
    let seen = 0;
    let stoppedAt = -1;
    world.onCall = (called) => {
      if (called === op && ++seen === nth) {
        clearSyncState('root', world.storage);
        stoppedAt = world.log.length;
      }
    };
    const reports = await sync(world);
    world.onCall = null;
    expect(stoppedAt).toBeGreaterThanOrEqual(0);
    // The call under way when Stop syncing came completes; nothing after it.
    const after = world.log.slice(stoppedAt).filter((c) => c.op !== 'scan' && c.op !== 'feed' && c.op !== 'list');
    expect(after.length).toBeLessThanOrEqual(1);
    expect(stateLeft(world)).toEqual([]);
    expect(reports.every((p) => p.state === 'running')).toBe(true);
    // Nothing of what was done is lost.
    expect(world.violations).toEqual([]);
    expect(accountContents(world)).toContain(world.files.get(edited)?.content === 'v1' ? 'v1' : 'edited here');
  });

  it('a run waiting for a superseded one ends without doing anything when Stop syncing comes meanwhile', async () => {
    const world = new MemoryWorld();
    for (let i = 0; i < 4; i += 1) world.addFile(`f${i}.txt`, `f${i}`);
    let waiting: Promise<SyncProgress[]> | null = null;
    let stoppedAt = -1;
    world.onCall = (op) => {
      if (op === 'download' && waiting === null) {
        // A new choice saved during the run: its run waits for this one to end.
        clearSyncState('selection', world.storage);
        waiting = sync(world);
      } else if (waiting !== null && stoppedAt < 0) {
        // Stop syncing while the superseded run records what it finished.
        clearSyncState('root', world.storage);
        stoppedAt = world.log.length;
      }
    };
    await sync(world);
    const second = await (waiting as unknown as Promise<SyncProgress[]>);
    world.onCall = null;
    expect(second).toEqual([]);
    expect(world.transfersSince(stoppedAt + 1)).toEqual([]);
    expect(world.log.slice(stoppedAt + 1).filter((c) => c.op === 'feed' || c.op === 'scan')).toEqual([]);
    expect(stateLeft(world)).toEqual([]);
  });
});

describe('a lost reply, a death, a folder gone, a selection saved late', () => {
  /** Live account files holding a content. */
  const held = (world: MemoryWorld, content: string) => accountContents(world).filter((c) => c === content).length;

  it('an upload whose reply is lost makes no second file: the next run pairs it from the feed', async () => {
    const world = new MemoryWorld();
    world.addFile('seed.txt', 'seed', world.addFolder('Docs'));
    await settled(world);
    world.write('Docs/new.txt', 'a new file');
    world.loseNext.set('upload', 1); // the service made the file; its answer never came
    expect(last(await sync(world))).toMatchObject({ state: 'error', message: failedText(1) });
    await settled(world);
    expect(held(world, 'a new file')).toBe(1);
    expect(world.localTree()).toEqual(new Map([['Docs/seed.txt', 'seed'], ['Docs/new.txt', 'a new file']]));
    expect(world.violations).toEqual([]);
  });

  it('an upload into a folder trashed meanwhile goes again by its path, and is in the account once', async () => {
    const world = new MemoryWorld();
    const docs = world.addFolder('Docs');
    world.addFile('seed.txt', 'seed', docs);
    await settled(world);
    world.write('Docs/new.txt', 'a new file');
    world.onCall = (op) => {
      if (op !== 'upload') return;
      world.onCall = null;
      world.trashFolder(docs);
    };
    expect(last(await sync(world)).state).toBe('done');
    expect(held(world, 'a new file')).toBe(1);
    expect(world.accountTree().get('Docs/new.txt')?.content).toBe('a new file');
  });

  it.each([
    // The download was written and answered; the program ended before its record was stored.
    ['a file brought down', 'download', (world: MemoryWorld, id: string) => world.editFile(id, 'account v2'), 'account v2'],
    // The account's version was written beside as a cloud copy; the local edit had not gone up yet.
    ['a cloud copy fetched', 'download', (world: MemoryWorld, id: string) => {
      world.editFile(id, 'account v2');
      world.write('d.txt', 'edited here');
    }, 'edited here'],
    // The new version was answered; the program ended before its record was stored.
    ['a replace answered', 'replace', (world: MemoryWorld) => world.write('d.txt', 'edited here'), 'edited here'],
  ] as const)('after a death right after %s, the next run adopts it: no cloud copy, no echo, no second file', async (_label, op, change, here) => {
    const world = new MemoryWorld();
    const id = world.addFile('d.txt', 'v1');
    await settled(world);
    change(world, id);
    world.tick();
    let answered = false;
    world.onCall = (called) => {
      // The first call or store of the records after the transfer's answer: the program is gone before it.
      if (answered) world.kill();
      if (called === op) answered = true;
    };
    world.storage.onWrite = (key) => {
      if (answered && key === STORAGE_KEYS.syncNodes) world.kill();
    };
    await sync(world);
    world.onCall = null;
    world.storage.onWrite = null;
    expect(world.dead).toBe(true);
    world.revive();
    const mark = world.log.length;
    await sync(world);
    await sync(world);
    const copies = [...world.localTree().keys()].filter((p) => p.includes('cloud copy'));
    expect(copies.length).toBeLessThanOrEqual(1);
    expect(world.localTree().get('d.txt')).toBe(here);
    expect(world.files.get(id)?.content).toBe(here);
    // What was done is not done again: no second copy, no second replace of the same edit, no upload.
    expect(ops(world, mark).filter((o) => o.startsWith('download d (cloud copy') || o === 'replace d.txt' || o.startsWith('upload'))).toEqual(
      op === 'download' && here === 'edited here' ? ['replace d.txt', 'upload d (cloud copy).txt'] : [],
    );
    expect(world.violations).toEqual([]);
  });

  it('a file whose folder went to the Trash while its new version went up is put nowhere else', async () => {
    const world = new MemoryWorld();
    const d = world.addFolder('D');
    world.addFile('x.txt', 'v1', d);
    world.addFile('top.txt', 'top');
    await settled(world);
    world.write('D/x.txt', 'edited here');
    world.onCall = (op) => {
      // Just before the guarded replace: the account trashes D; the service still takes the replace.
      if (op !== 'replace') return;
      world.onCall = null;
      world.trashFolder(d);
    };
    await sync(world);
    await sync(world);
    await sync(world);
    expect(world.localTree().has('x.txt')).toBe(false);
    expect(world.violations).toEqual([]);
    expect(world.everywhere().has('edited here')).toBe(true);
    expect([...world.accountTree().keys()]).toEqual(['top.txt']);
  });

  it('a new selection saved while a run stores its last values is not undone by that run', async () => {
    const world = new MemoryWorld();
    const keep = world.addFolder('Keep');
    const other = world.addFolder('Other');
    world.addFile('k.txt', 'keep', keep);
    world.addFile('o.txt', 'other', other);
    const first: SyncSelection = { mode: 'items', folderIds: [other], fileIds: [] };
    world.turnEvery = 1;
    let storing = false;
    let next: Promise<SyncProgress[]> | null = null;
    world.storage.onWrite = (key) => {
      // The run passed its last check: it stores its parked changes, then its folder map and position.
      if (key === STORAGE_KEYS.syncParked) storing = true;
    };
    world.onTurn = () => {
      if (!storing || next !== null) return;
      // The page's turn while the run makes its last values: the user saves everything to sync.
      clearSyncState('selection', world.storage);
      next = sync(world, { selection: { mode: 'all' } });
    };
    await sync(world, { selection: first });
    world.onTurn = null;
    world.storage.onWrite = null;
    expect(next).not.toBeNull();
    await next;
    expect(world.localTree()).toEqual(new Map([['Other/o.txt', 'other'], ['Keep/k.txt', 'keep']]));
  });
});

describe('an edit here is never taken for another file', () => {
  it.each([
    ['the account swaps two names (the edit of the same size)', 'alpha!!', true],
    ['the account swaps two names (the edit of another size)', 'edited here', true],
    ['the account trashes a file and renames another to its name', 'edited here', false],
  ])('%s: the edit goes up as a file of its own and the other file keeps its content', async (_label, edit, swap) => {
    const world = new MemoryWorld();
    const a = world.addFile('a.txt', 'alpha');
    const b = world.addFile('b.txt', 'bravo!!');
    await settled(world);
    world.write('a.txt', edit);
    if (swap) {
      world.renameFile(a, 'tmp.txt');
      world.renameFile(b, 'a.txt');
      world.renameFile(a, 'b.txt');
    } else {
      world.deleteFile(a);
      world.renameFile(b, 'a.txt');
    }
    await sync(world);
    await sync(world);
    await sync(world);
    expect(world.files.get(b)?.content).toBe('bravo!!');
    if (swap) expect(world.files.get(a)?.content).toBe('alpha');
    expect(accountContents(world).filter((c) => c === edit)).toHaveLength(1);
    expect(new Set(world.localTree().values())).toEqual(new Set(swap ? [edit, 'alpha', 'bravo!!'] : [edit, 'bravo!!']));
    expect(world.violations).toEqual([]);
  });

  it('names that cross onto a name another file keeps settle in one run, with a numbered name', async () => {
    const world = new MemoryWorld();
    world.addFile('final.txt', 'final');
    const report = world.addFile('report.txt', 'report');
    const draft = world.addFile('draft.txt', 'draft');
    await settled(world);
    world.renameFile(report, 'final.txt'); // two account files now share final.txt
    world.renameFile(draft, 'report.txt');
    await sync(world);
    expect(Object.fromEntries(world.localTree())).toEqual({ 'final.txt': 'final', 'final (2).txt': 'report', 'report.txt': 'draft' });
    const mark = world.log.length;
    await sync(world);
    expect(ops(world, mark)).toEqual([]);
    world.write('report.txt', 'the draft, edited here');
    await sync(world);
    expect(world.files.get(draft)?.content).toBe('the draft, edited here');
    expect(world.files.get(report)?.content).toBe('report');
  });
});
