// Change detection on this computer beyond size and whole-second time: saves that keep the size
// within the second, files swapped or moved in, and what the file system keeps (whole seconds only,
// no identity at all, devices and inodes numbered anew) against the in-memory folder and account.
import { describe, expect, it } from 'vitest';
import { differs } from './identity';
import { MemoryWorld, storedBytes, type FileTimes, type LocalFile } from './memoryWorld';
import { runFolderSync } from './run';
import { loadSyncState, nodesValueSteps, storeNodes } from './state';
import { whole } from './slices';
import type { SyncNode, SyncProgress } from './types';

const OWNER = { account: 'user-1', root: '/home/user/Korvane Drive' };

async function sync(world: MemoryWorld): Promise<SyncProgress> {
  const reports: SyncProgress[] = [];
  await runFolderSync('tok', world.root, (p) => reports.push(p), { selection: { mode: 'all' }, account: OWNER.account, ports: world.ports() });
  world.tick();
  return reports[reports.length - 1] as SyncProgress;
}

function ops(world: MemoryWorld, mark: number): string[] {
  return world.transfersSince(mark).map((c) => `${c.op} ${c.path ?? c.id}`);
}

function records(world: MemoryWorld): Map<string, SyncNode> {
  return loadSyncState(world.storage, OWNER).nodes;
}

/** The account file at a path. */
function accountFile(world: MemoryWorld, path: string) {
  const file = world.accountTree().get(path);
  if (!file) throw new Error(`no account file at ${path}`);
  return file;
}

/** A world whose files a.txt and b.txt (and a few more) are synced, both sides alike. */
async function syncedWorld(times: FileTimes = 'full', more = 3): Promise<MemoryWorld> {
  const world = new MemoryWorld();
  world.times = times;
  world.addFile('a.txt', 'alpha');
  world.addFile('b.txt', 'bravo');
  for (let i = 0; i < more; i += 1) world.addFile(`other-${i}.txt`, `other ${i}`);
  await sync(world);
  await sync(world);
  return world;
}

describe('a local change that keeps size and second', () => {
  // Each change leaves a.txt (or both files) with the size and whole-second time of its record.
  const changes: [string, FileTimes, (w: MemoryWorld) => void, Record<string, string>][] = [
    ['an edit in place within the second', 'full', (w) => w.write('a.txt', 'ALPHA', false, { sameSecond: true }), { 'a.txt': 'ALPHA' }],
    ['an atomic save (a new file renamed over it) within the second', 'full', (w) => w.write('a.txt', 'ALPHA', false, { atomic: true, sameSecond: true }), { 'a.txt': 'ALPHA' }],
    ['an atomic save on a file system of whole seconds', 'seconds', (w) => w.write('a.txt', 'ALPHA', false, { atomic: true, sameSecond: true }), { 'a.txt': 'ALPHA' }],
    [
      'a swap of two files of equal size and time, to the nanosecond',
      'full',
      (w) => {
        const a = w.local.get('a.txt');
        const b = w.local.get('b.txt');
        if (!a || !b) throw new Error('not synced');
        b.mtime = a.mtime;
        b.mtimeNs = a.mtimeNs;
        w.local.set('a.txt', b);
        w.local.set('b.txt', a);
      },
      { 'a.txt': 'bravo', 'b.txt': 'alpha' },
    ],
  ];

  it.each(changes)('%s goes up at the next run, and no account change overwrites it', async (_label, times, change, expected) => {
    const world = new MemoryWorld();
    world.times = times;
    world.addFile('a.txt', 'alpha');
    world.addFile('b.txt', 'bravo');
    await sync(world);
    // Both files as the last sync left them, in the second the run recorded them.
    const a = world.local.get('a.txt');
    const b = world.local.get('b.txt');
    if (!a || !b) throw new Error('not synced');
    b.mtime = a.mtime;
    const recorded = records(world);
    Object.assign(recorded.get('b.txt') as SyncNode, { mtime: a.mtime });
    storeNodes(world.storage, OWNER, recorded);
    change(world);
    for (const [path, content] of Object.entries(expected)) {
      expect(world.local.get(path)?.content).toBe(content);
      expect(world.local.get(path)?.content.length).toBe(recorded.get(path)?.size);
      expect(world.local.get(path)?.mtime).toBe(recorded.get(path)?.mtime);
    }
    expect((await sync(world)).state).toBe('done');
    for (const [path, content] of Object.entries(expected)) expect(accountFile(world, path).content).toBe(content);
    // An account change afterwards comes down over a version the account holds.
    for (const path of Object.keys(expected)) world.editFile(accountFile(world, path).id, `${path} from elsewhere`);
    await sync(world);
    for (const [path, content] of Object.entries(expected)) {
      expect(world.local.get(path)?.content).toBe(`${path} from elsewhere`);
      expect(accountFile(world, path).versions).toContain(content);
    }
    expect(world.violations).toEqual([]);
  });

  it('a file moved onto one just downloaded, with its size and an older time, goes up and is not taken for the download', async () => {
    const world = new MemoryWorld();
    const id = world.addFile('d.txt', 'download');
    world.tick(-100);
    world.write('mine.txt', 'mine-v01'); // the download's size, an older time
    world.tick(100);
    let moved = false;
    world.onCall = (op) => {
      // After the download and before the run looks at the folder again.
      if (op === 'scan' && world.lastPlaced === 'd.txt' && !moved) {
        moved = true;
        world.rename('mine.txt', 'd.txt');
      }
    };
    await sync(world);
    world.onCall = null;
    expect(moved).toBe(true);
    expect(world.local.get('d.txt')?.content).toBe('mine-v01');
    await sync(world);
    expect(world.files.get(id)?.content).toBe('mine-v01');
    world.editFile(id, 'account v2');
    await sync(world);
    expect(world.local.get('d.txt')?.content).toBe('account v2');
    expect(world.files.get(id)?.versions).toContain('mine-v01');
    expect(world.violations).toEqual([]);
  });

  it('a save during a download of that file in the same second lands the download beside it', async () => {
    const world = new MemoryWorld();
    const id = world.addFile('r.txt', 'v1');
    await sync(world);
    world.editFile(id, 'v2');
    // Saved while the download is on its way, in place, of the same size and second as recorded.
    world.whileDownloading = (path) => {
      world.whileDownloading = null;
      world.write(path, 'v3', false, { sameSecond: true });
    };
    await sync(world);
    expect(world.local.get('r.txt')?.content).toBe('v3');
    expect(world.local.get('r (cloud copy).txt')?.content).toBe('v2');
    await sync(world);
    expect(world.files.get(id)?.content).toBe('v3');
  });
});

describe('what the file system keeps', () => {
  it.each(['full', 'seconds', 'none'] as const)('with %s times a synced folder stays still: an idle run moves nothing', async (times) => {
    const world = await syncedWorld(times);
    const mark = world.log.length;
    expect(await sync(world)).toEqual({ state: 'done', downloaded: 0, total: 0 });
    expect(ops(world, mark)).toEqual([]);
    const withIdentity = [...records(world).values()].filter((node) => node.ino !== undefined).length;
    expect(withIdentity).toBe(times === 'none' ? 0 : records(world).size);
  });

  it('without identities an edit that keeps size and second is what stays unseen (the fallback)', async () => {
    const world = await syncedWorld('none');
    world.write('a.txt', 'ALPHA', false, { sameSecond: true });
    const mark = world.log.length;
    await sync(world);
    expect(ops(world, mark)).toEqual([]);
  });

  it('records stored before identities were kept load and move nothing, and take one when next recorded', async () => {
    const world = await syncedWorld();
    const old = records(world);
    for (const node of old.values()) {
      delete node.mtimeNs;
      delete node.dev;
      delete node.ino;
    }
    storeNodes(world.storage, OWNER, old);
    const mark = world.log.length;
    expect(await sync(world)).toEqual({ state: 'done', downloaded: 0, total: 0 });
    expect(ops(world, mark)).toEqual([]);
    expect(records(world).get('a.txt')?.ino).toBeUndefined();
    world.write('a.txt', 'alpha, edited');
    await sync(world);
    expect(records(world).get('a.txt')?.ino).toBe(world.local.get('a.txt')?.ino);
    expect(records(world).get('b.txt')?.ino).toBeUndefined();
  });

  it('a device numbered anew (a reboot) moves nothing, and a swap after it is still seen', async () => {
    const world = await syncedWorld('full', 1);
    world.remount('device');
    const mark = world.log.length;
    expect(await sync(world)).toEqual({ state: 'done', downloaded: 0, total: 0 });
    expect(ops(world, mark)).toEqual([]);
    expect(records(world).get('a.txt')?.dev).toBe(world.dev);
    world.remount('device');
    const a = world.local.get('a.txt');
    const b = world.local.get('b.txt');
    if (!a || !b) throw new Error('not synced');
    Object.assign(b, { mtime: a.mtime, mtimeNs: a.mtimeNs });
    const both = records(world);
    Object.assign(both.get('b.txt') as SyncNode, { mtime: a.mtime, mtimeNs: a.mtimeNs });
    storeNodes(world.storage, OWNER, both);
    world.local.set('a.txt', b);
    world.local.set('b.txt', a);
    await sync(world);
    expect(accountFile(world, 'a.txt').content).toBe('bravo');
    expect(accountFile(world, 'b.txt').content).toBe('alpha');
  });

  it('inodes numbered anew (a remount that makes them up, a restore) move nothing in a folder of some files', async () => {
    const world = await syncedWorld('full', 10);
    world.remount('inodes');
    const mark = world.log.length;
    expect(await sync(world)).toEqual({ state: 'done', downloaded: 0, total: 0 });
    expect(ops(world, mark)).toEqual([]);
    // Their records compare by size and time until next recorded.
    expect([...records(world).values()].every((node) => node.ino === undefined)).toBe(true);
    expect(await sync(world)).toEqual({ state: 'done', downloaded: 0, total: 0 });
    expect(ops(world, mark)).toEqual([]);
  });

  it('a version kept beside while inodes looked changed still goes up once a later run reads the new numbering through', async () => {
    const world = await syncedWorld('full', 8);
    const id = accountFile(world, 'a.txt').id;
    world.remount('inodes');
    // One file still at its recorded identity: this run cannot take the numbering as new.
    const b = world.local.get('b.txt');
    if (!b) throw new Error('not synced');
    b.ino = records(world).get('b.txt')?.ino as number;
    world.editFile(id, 'alpha v2');
    world.replacesFail = true;
    await sync(world);
    expect(world.local.get('a (cloud copy).txt')?.content).toBe('alpha v2');
    world.replacesFail = false;
    world.remove('b.txt');
    await sync(world);
    await sync(world);
    expect(accountFile(world, 'a.txt').content).toBe(world.local.get('a.txt')?.content);
    expect(accountFile(world, 'a (cloud copy).txt').content).toBe('alpha v2');
    expect(world.violations).toEqual([]);
  });

  it('inodes numbered anew in a folder of a few files: each is sent again, nothing is lost', async () => {
    const world = await syncedWorld('full', 1);
    world.remount('inodes');
    const mark = world.log.length;
    await sync(world);
    expect(ops(world, mark).every((op) => op.startsWith('replace'))).toBe(true);
    await sync(world);
    const still = world.log.length;
    await sync(world);
    expect(ops(world, still)).toEqual([]);
    expect(world.violations).toEqual([]);
  });
});

describe('a folder whose records with identities do not fit local storage', () => {
  it('stores 100,000 records without the identities it can spare: nothing moves, and a save in the second of the last look is still seen', async () => {
    const world = new MemoryWorld();
    world.uuidIds = true;
    // Paths of about 60 characters below 1,261 folders, as a real folder has them.
    const projects = world.addFolder('Projects', world.addFolder('Documents'));
    const reports: string[] = [];
    for (let c = 0; c < 97; c += 1) {
      const client = world.addFolder(`client-${String(c).padStart(2, '0')}`, projects);
      for (let r = 0; r < 13; r += 1) reports.push(world.addFolder(`reports-${r}`, client));
    }
    for (let i = 0; i < 100_000; i += 1) {
      const folder = i % reports.length;
      const name = `quarterly-summary-${String(i).padStart(6, '0')}.pdf`;
      const content = `content ${i}`;
      const path = `Documents/Projects/client-${String(Math.floor(folder / 13)).padStart(2, '0')}/reports-${folder % 13}/${name}`;
      world.write(path, content);
      // Times and inodes spread as a folder filled over years has them.
      Object.assign(world.local.get(path) as object, { mtime: world.clock - ((i * 104_729) % 30_000_000), ino: 12 + ((folder * 8192) % 9_000_000) + ((i * 7919) % 100_000) });
      world.addFile(name, content, reports[folder] as string);
    }
    world.tick(2);
    // Saved in the second the run looks at the folder: its identity is what tells a save within that second.
    world.write('Documents/fresh.txt', 'fresh');
    const mark = world.log.length;
    const first = await sync(world);
    expect(first.state).toBe('done');
    expect(first.message).toBeUndefined();
    expect(ops(world, mark)).toEqual(['upload Documents/fresh.txt']);
    const stored = records(world);
    expect(stored.size).toBe(100_001);
    // With every identity they would not fit.
    const identified = new Map([...stored].map(([path, node]) => [path, { ...node, ...world.identityOf(world.local.get(path) as LocalFile) }]));
    expect(storedBytes(whole(nodesValueSteps(OWNER, identified)))).toBeGreaterThan(world.storage.quota);
    expect(stored.get('Documents/fresh.txt')?.ino).toBe(world.local.get('Documents/fresh.txt')?.ino);
    expect([...stored.values()].filter((node) => node.ino !== undefined)).toHaveLength(1);
    const idle = world.log.length;
    expect((await sync(world)).state).toBe('done');
    expect(ops(world, idle)).toEqual([]);
    world.write('Documents/fresh.txt', 'FRESH', false, { sameSecond: true });
    await sync(world);
    expect(accountFile(world, 'Documents/fresh.txt').content).toBe('FRESH');
  }, 120_000);
});

describe('differs', () => {
  const base = { size: 5, mtime: 100, mtimeNs: 42, dev: 7, ino: 9 };
  it.each([
    ['the same file', base, false],
    ['another size', { ...base, size: 6 }, true],
    ['another second', { ...base, mtime: 101 }, true],
    ['other nanoseconds', { ...base, mtimeNs: 43 }, true],
    ['whole seconds read now', { ...base, mtimeNs: 0 }, false],
    ['another inode', { ...base, ino: 10 }, true],
    ['another device', { ...base, dev: 8 }, true],
    ['no identity now (a file system that keeps none)', { size: 5, mtime: 100 }, false],
    ['an identity that is not whole', { size: 5, mtime: 100, dev: 7, ino: 10 }, false],
  ])('%s', (_label, now, expected) => {
    expect(differs(base, now)).toBe(expected);
    expect(differs({ size: 5, mtime: 100 }, now)).toBe(now.size !== 5 || now.mtime !== 100);
  });
});
