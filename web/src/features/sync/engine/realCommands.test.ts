// The engine through the app's real commands: kwd-invoke runs the native scan, transfer and Trash
// commands against the local test service and real temporary folders; the feed and deletions go
// through the page's own API wrappers.
import { execFileSync, spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import {
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  renameSync,
  rmSync,
  statSync,
  symlinkSync,
  utimesSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { setTokenStore } from '../../../api/session';
import { fetchChanges, renameFile, trashFolder } from '../../../api/drive';
import { HAS_SERVICE, SERVICE_URL, injectFault, newAccount, requestsWithToken } from '../../../../tests/service';
import { expectationArgs, replaceExpectationArgs } from '../../../native/commands';
import { appPorts, uploadWith } from './ports';
import { foldFeed } from './feed';
import { relPathOf } from './paths';
import { runFolderSync } from './run';
import { clearSyncState, loadSyncState, storeNodes } from './state';
import { clashText } from './texts';
import type { ChangeEntry, DownloadPlacement, ReplaceOutcome, SyncFolderEntry, SyncPorts, SyncProgress, SyncSelection } from './types';

const INVOKE = process.env.KWD_INVOKE ?? '';
const READY = HAS_SERVICE && INVOKE !== '' && existsSync(INVOKE);

/** kwd-invoke as a child process: one JSON call per line, answers matched by line number. */
class Invoker {
  private readonly child: ChildProcessWithoutNullStreams;
  private line = 0;
  private readonly waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();

  constructor(home: string) {
    this.child = spawn(INVOKE, [], {
      env: {
        ...process.env,
        KORVANE_API_BASE: `${SERVICE_URL}/api`,
        HOME: home,
        XDG_DATA_HOME: join(home, '.local/share'),
        XDG_CONFIG_HOME: join(home, '.config'),
      },
    });
    this.child.stderr.resume();
    createInterface({ input: this.child.stdout }).on('line', (text) => {
      const message = JSON.parse(text) as { id?: number; ok?: unknown; err?: string };
      if (message.id === undefined) return; // a progress event
      const waiter = this.waiting.get(message.id);
      this.waiting.delete(message.id);
      if ('err' in message) waiter?.reject(message.err);
      else waiter?.resolve(message.ok);
    });
  }

  call<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
    this.line += 1;
    const id = this.line;
    const answer = new Promise<T>((resolve, reject) => this.waiting.set(id, { resolve: resolve as (v: unknown) => void, reject }));
    this.child.stdin.write(`${JSON.stringify({ cmd, args })}\n`);
    return answer;
  }

  /** Ends the input and waits for the runner to exit, so nothing of it outlives the test file. */
  close(): Promise<void> {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return Promise.resolve();
    const exited = new Promise<void>((resolve) => this.child.once('exit', () => resolve()));
    this.child.stdin.end();
    return exited;
  }
}

/** The app's ports with every native command sent through kwd-invoke instead of the web view. */
function invokePorts(invoker: Invoker, storage: SyncPorts['storage']): SyncPorts {
  const base = appPorts();
  return {
    ...base,
    local: {
      scan: (root) => invoker.call('scan_dir', { path: root }),
      exists: (absPath) => invoker.call('path_exists', { path: absPath }),
      trash: async (absPath) => void (await invoker.call('trash_local', { path: absPath })),
    },
    transfers: {
      download: (token, fileId, destPath, expect, root) =>
        invoker.call<DownloadPlacement>('download_sync', { token, fileId, destPath, ...expectationArgs(expect), root }),
      upload: uploadWith({
        uploadSync: (token, absPath, relDir, name, folderId) => invoker.call('upload_sync', { token, absPath, relDir, name, folderId, detail: true }),
        uploadToFolder: (token, absPath, name, folderId) => invoker.call('upload_to_folder', { token, absPath, name, folderId, detail: true }),
      }),
      replace: (token, fileId, absPath, name, expect) =>
        invoker.call<ReplaceOutcome>('replace_sync', { token, fileId, absPath, name, ...replaceExpectationArgs(expect) }),
    },
    storage,
  };
}

function memoryStorage(): SyncPorts['storage'] {
  const values = new Map<string, string>();
  return { get: (k) => values.get(k) ?? null, set: (k, v) => void values.set(k, v), remove: (k) => void values.delete(k) };
}

/** One account and one sync folder of its own, with another device beside it that changes the account. */
interface Case {
  token: string;
  root: string;
  storage: SyncPorts['storage'];
  /** The ports its runs use (a test may wrap one). */
  ports: SyncPorts;
  /** Whose records its storage holds. */
  owner: { account: string; root: string };
  sync(selection?: SyncSelection): Promise<SyncProgress>;
  /** Another device puts a new file into the account; answers its id. */
  put(relDir: string, name: string, content: string): Promise<string>;
  /** Another device changes a file's content in the account. */
  edit(fileId: string, content: string): Promise<void>;
  /** The account's files by path, with their contents. */
  tree(): Promise<Map<string, string>>;
  /** Transfer requests of this account since a mark (method and path). */
  transfers(mark: number): Promise<string[]>;
  mark(): Promise<number>;
}

function localTree(root: string): Map<string, string> {
  const tree = new Map<string, string>();
  const walk = (dir: string, rel: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = rel === '' ? entry.name : `${rel}/${entry.name}`;
      if (entry.isDirectory()) walk(join(dir, entry.name), path);
      else if (entry.isFile()) tree.set(path, readFileSync(join(dir, entry.name), 'utf8'));
    }
  };
  walk(root, '');
  return tree;
}

describe.skipIf(!READY)('a sync run through the real commands and service', () => {
  let home = '';
  let invoker: Invoker;

  beforeAll(() => {
    home = mkdtempSync(join(tmpdir(), 'kwd-sync-'));
    invoker = new Invoker(home);
  });

  afterAll(async () => {
    await invoker?.close();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  let cases = 0;

  async function newCase(): Promise<Case> {
    const account = await newAccount();
    setTokenStore({ get: () => account.token, set: () => undefined, clear: () => undefined });
    cases += 1;
    const root = join(home, `case-${cases}`, 'Korvane Drive');
    const elsewhere = join(home, `case-${cases}`, 'other-device');
    mkdirSync(root, { recursive: true });
    mkdirSync(elsewhere, { recursive: true });
    const storage = memoryStorage();
    const ports = invokePorts(invoker, storage);
    let file = 0;
    const atElsewhere = (content: string) => {
      file += 1;
      const path = join(elsewhere, `f${file}`);
      writeFileSync(path, content);
      return path;
    };
    const requests = () => requestsWithToken(account.token);
    const folded = async () => {
      const entries: ChangeEntry[] = [];
      let cursor: string | null = null;
      for (;;) {
        const page = await fetchChanges(cursor, 500);
        entries.push(...page.changes);
        cursor = page.nextCursor;
        if (!page.hasMore) break;
      }
      const folders = new Map<string, SyncFolderEntry>();
      const { upserts } = foldFeed(entries, folders);
      return { upserts, folders };
    };
    return {
      token: account.token,
      root,
      storage,
      ports,
      owner: { account: account.userId, root },
      async sync(selection = { mode: 'all' }) {
        const reports: SyncProgress[] = [];
        await runFolderSync(account.token, root, (p) => reports.push(p), { selection, account: account.userId, ports });
        return reports[reports.length - 1] as SyncProgress;
      },
      put: (relDir, name, content) => invoker.call<string>('upload_sync', { token: account.token, absPath: atElsewhere(content), relDir, name }),
      async edit(fileId, content) {
        await invoker.call('replace_sync', { token: account.token, fileId, absPath: atElsewhere(content), name: 'x.txt' });
      },
      async tree() {
        const { upserts, folders } = await folded();
        const tree = new Map<string, string>();
        for (const entry of upserts.values()) {
          const path = relPathOf(entry, folders);
          const check = join(elsewhere, `check-${(file += 1)}`);
          await invoker.call('download_sync', { token: account.token, fileId: entry.id, destPath: check });
          tree.set(path.ok ? path.path : `?${entry.name}`, readFileSync(check, 'utf8'));
        }
        return tree;
      },
      mark: async () => (await requests()).length,
      async transfers(mark) {
        return (await requests())
          .slice(mark)
          .filter((r) => /upload-url|replace-url|download-url|multipart/.test(r.path) || r.method === 'DELETE')
          .map((r) => `${r.method} ${r.path}`);
      },
    };
  }

  /** The id of an account folder at the top level, from the change feed. */
  async function topFolderId(name: string): Promise<string> {
    const page = await fetchChanges(null, 500);
    const folder = page.changes.find((e) => e.type === 'folder' && e.name === name && (e.parentId ?? null) === null);
    if (!folder) throw new Error(`no folder ${name}`);
    return folder.id;
  }

  it('1a: a file edited on both sides that leaves the selection keeps both versions in the account', async () => {
    const c = await newCase();
    await c.put('Keep', 'k.txt', 'keep');
    const id = await c.put('Drop', 'd.txt', 'drop v1');
    expect((await c.sync()).state).toBe('done');
    writeFileSync(join(c.root, 'Drop/d.txt'), 'edited on this computer');
    utimesSync(join(c.root, 'Drop/d.txt'), new Date(), new Date(Date.now() + 5000));
    await c.edit(id, 'edited in the account');
    clearSyncState('selection', c.storage); // as saving a new choice does
    const end = await c.sync({ mode: 'items', folderIds: [await topFolderId('Keep')], fileIds: [] });
    expect(end).toEqual({ state: 'done', downloaded: 1, total: 1, message: 'Removed 1 file from this computer (kept in your Korvane Drive).' });
    expect([...localTree(c.root).keys()]).toEqual(['Keep/k.txt']);
    const tree = await c.tree();
    expect(tree.get('Drop/d.txt')).toBe('edited on this computer');
    expect(tree.get('Drop/d (cloud copy).txt')).toBe('edited in the account');
  }, 60_000);

  it('1b: a file paired by size alone and edited here never replaces the content it was paired with', async () => {
    const c = await newCase();
    await c.put('', 'same.txt', 'account');
    writeFileSync(join(c.root, 'same.txt'), 'local!!');
    expect((await c.sync()).state).toBe('done');
    writeFileSync(join(c.root, 'same.txt'), 'edited here');
    utimesSync(join(c.root, 'same.txt'), new Date(), new Date(Date.now() + 5000));
    expect((await c.sync()).state).toBe('done');
    expect(readFileSync(join(c.root, 'same (cloud copy).txt'), 'utf8')).toBe('account');
    await c.sync();
    const tree = await c.tree();
    expect(tree.get('same.txt')).toBe('edited here');
    expect(tree.get('same (cloud copy).txt')).toBe('account');
  }, 60_000);

  it('1c: a renamed and edited account file whose download fails is not replaced from its old path', async () => {
    const c = await newCase();
    const id = await c.put('', 'old.txt', 'v1');
    await c.sync();
    writeFileSync(join(c.root, 'old.txt'), 'edited on this computer');
    utimesSync(join(c.root, 'old.txt'), new Date(), new Date(Date.now() + 5000));
    await renameFile(id, 'new.txt');
    await c.edit(id, 'edited in the account');
    await injectFault({ method: 'GET', path: `/api/storage/files/${id}/download-url`, status: 500, count: 1, token: c.token });
    expect(await c.sync()).toMatchObject({ state: 'error', message: '1 file could not be synced. Sync will try it again next time.' });
    const mark = await c.mark();
    expect((await c.transfers(mark)).filter((t) => t.includes('replace'))).toEqual([]);
    expect((await c.tree()).get('new.txt')).toBe('edited in the account');
    await c.sync();
    await c.sync();
    expect([...(await c.tree()).values()].sort()).toEqual(['edited in the account', 'edited on this computer']);
  }, 60_000);

  it.each([
    ['when the replacement is asked for', 'GET', '/versions', 'edited in the account first'],
    ['while its bytes go up', 'PUT', '/obj/', 'edited in the account during the upload'],
  ] as const)('1d: an account change %s is kept beside, then replaced', async (_label, method, where, theirs) => {
    const c = await newCase();
    const id = await c.put('', 'r.txt', 'v1');
    await c.sync();
    writeFileSync(join(c.root, 'r.txt'), 'edited on this computer');
    utimesSync(join(c.root, 'r.txt'), new Date(), new Date(Date.now() + 5000));
    const path = where === '/obj/' ? '/obj/' : `/api/storage/files/${id}/versions`;
    await injectFault({ method, path, match: where === '/obj/' ? 'prefix' : 'exact', editFile: id, content: theirs, count: 1 });
    expect((await c.sync()).state).toBe('done');
    expect(readFileSync(join(c.root, 'r (cloud copy).txt'), 'utf8')).toBe(theirs);
    await c.sync();
    const tree = await c.tree();
    expect(tree.get('r.txt')).toBe('edited on this computer');
    expect(tree.get('r (cloud copy).txt')).toBe(theirs);
  }, 60_000);

  it('2: a link named "<name>.kxpart" is never written through, and a file of that name is never taken', async () => {
    const c = await newCase();
    const outside = join(home, `outside-${cases}.txt`);
    writeFileSync(outside, 'outside the folder');
    symlinkSync(outside, join(c.root, 'doc.txt.kxpart'));
    writeFileSync(join(c.root, 'notes.txt.kxpart'), 'the user’s own');
    await c.put('', 'doc.txt', 'account doc');
    expect((await c.sync()).state).toBe('done');
    expect(readFileSync(outside, 'utf8')).toBe('outside the folder');
    expect(lstatSync(join(c.root, 'doc.txt')).isFile()).toBe(true);
    expect(readFileSync(join(c.root, 'doc.txt'), 'utf8')).toBe('account doc');
    expect(lstatSync(join(c.root, 'doc.txt.kxpart')).isSymbolicLink()).toBe(true);
    expect(readFileSync(join(c.root, 'notes.txt.kxpart'), 'utf8')).toBe('the user’s own');
    expect([...(await c.tree()).keys()]).toEqual(['doc.txt']);
  }, 60_000);

  it('3a: a 255-byte name syncs, and its cloud copy takes a shortened name that keeps the extension', async () => {
    const c = await newCase();
    const name = `${'é'.repeat(125)}x.txt`; // 125 two-byte characters, then "x.txt": 255 bytes
    expect(Buffer.byteLength(name)).toBe(255);
    const id = await c.put('', name, 'v1');
    expect((await c.sync()).state).toBe('done');
    writeFileSync(join(c.root, name), 'edited here');
    utimesSync(join(c.root, name), new Date(), new Date(Date.now() + 5000));
    await c.edit(id, 'edited in the account');
    expect((await c.sync()).state).toBe('done');
    const copy = [...localTree(c.root).keys()].find((p) => p !== name) as string;
    expect(copy.endsWith(' (cloud copy).txt')).toBe(true);
    expect(Buffer.byteLength(copy)).toBeLessThanOrEqual(255);
    expect(readFileSync(join(c.root, copy), 'utf8')).toBe('edited in the account');
    const mark = await c.mark();
    await c.sync();
    await c.sync();
    expect(await c.sync()).toEqual({ state: 'done', downloaded: 0, total: 0 });
    expect((await c.transfers(mark)).filter((t) => t.includes('download-url'))).toEqual([]);
    expect([...(await c.tree()).values()].sort()).toEqual(['edited here', 'edited in the account']);
  }, 60_000);

  it('3b: a local file where the account has a folder is reported by name, not retried, and settles once renamed', async () => {
    const c = await newCase();
    writeFileSync(join(c.root, 'Plans'), 'local plans');
    await c.put('Plans', 'q.txt', 'q');
    const clash = clashText(1, 'Plans');
    expect(await c.sync()).toMatchObject({ state: 'error', message: clash });
    const mark = await c.mark();
    expect(await c.sync()).toMatchObject({ state: 'error', message: clash });
    expect(await c.transfers(mark)).toEqual([]);
    renameSync(join(c.root, 'Plans'), join(c.root, 'Plans (mine)'));
    await c.sync();
    await c.sync();
    const settledRun = await c.sync();
    expect(settledRun.state).toBe('done');
    expect(settledRun.message).toBeUndefined();
    expect(localTree(c.root)).toEqual(new Map([['Plans/q.txt', 'q'], ['Plans (mine)', 'local plans']]));
  }, 60_000);

  it('3c: names the account cannot hold as they are are listed by name and never sent as another path', async () => {
    const c = await newCase();
    writeFileSync(join(c.root, 'a\\b.txt'), 'backslash');
    writeFileSync(Buffer.concat([Buffer.from(`${c.root}/caf`), Buffer.from([0xe9]), Buffer.from('.txt')]), 'latin-1');
    writeFileSync(join(c.root, 'ok.txt'), 'fine');
    const mark = await c.mark();
    for (let run = 0; run < 2; run += 1) {
      const end = await c.sync();
      expect(end.state).toBe('error');
      expect(end.message).toMatch(/^2 files on this computer have names your Korvane Drive cannot hold as they are/);
    }
    const uploads = (await requestsWithToken(c.token)).slice(mark).filter((r) => r.path.endsWith('/upload-url'));
    expect(uploads.map((r) => JSON.parse(r.body ?? '{}').name)).toEqual(['ok.txt']);
    expect([...(await c.tree()).keys()]).toEqual(['ok.txt']);
  }, 60_000);

  /** The folder listings (GET /storage/browse) this account's commands made since a mark. */
  async function listingsSince(token: string, mark: number): Promise<number> {
    return (await requestsWithToken(token)).slice(mark).filter((r) => r.method === 'GET' && r.path.startsWith('/api/storage/browse')).length;
  }

  it('a first sync looks each account folder up at most once, and one the feed names not at all', async () => {
    const c = await newCase();
    await c.put('Known', 'seed.txt', 'seed');
    const paths = ['top.txt', 'Known/a.txt', 'Known/b.txt', 'Docs/a.txt', 'Docs/b.txt', 'Docs/c.txt', 'Docs/Sub/a.txt', 'Docs/Sub/b.txt'];
    for (const path of paths) {
      mkdirSync(join(c.root, path, '..'), { recursive: true });
      writeFileSync(join(c.root, path), `content of ${path}`);
    }
    const mark = await c.mark();
    expect((await c.sync()).state).toBe('done');
    // Docs in the top and Sub in Docs, once each; Known is named by the feed.
    expect(await listingsSince(c.token, mark)).toBe(2);
    const tree = await c.tree();
    for (const path of paths) expect(tree.get(path)).toBe(`content of ${path}`);
    expect(tree.size).toBe(paths.length + 1);
  }, 60_000);

  it('a folder trashed in the account while a run uploads into it is found by path again and made once', async () => {
    const c = await newCase();
    await c.put('Known', 'seed.txt', 'seed');
    expect((await c.sync()).state).toBe('done');
    writeFileSync(join(c.root, 'Known', 'a.txt'), 'a');
    writeFileSync(join(c.root, 'Known', 'b.txt'), 'b');
    const known = await topFolderId('Known');
    // The first upload address waits; meanwhile another device moves the folder to the Trash.
    await injectFault({ method: 'POST', path: '/api/storage/upload-url', count: 1, delayMs: 1500, token: c.token });
    const mark = await c.mark();
    const running = c.sync();
    for (let seen = false; !seen; ) {
      seen = (await requestsWithToken(c.token)).slice(mark).some((r) => r.path === '/api/storage/upload-url');
      if (!seen) await new Promise((resolve) => setTimeout(resolve, 20));
    }
    await trashFolder(known);
    expect((await running).state).toBe('done');
    const tree = await c.tree();
    expect(tree.get('Known/a.txt')).toBe('a');
    expect(tree.get('Known/b.txt')).toBe('b');
    const folders = (await fetchChanges(null, 500)).changes.filter((e) => e.type === 'folder' && e.name === 'Known' && e.op === 'upsert');
    expect(new Set(folders.map((f) => f.id)).size).toBe(2); // the trashed one and the one made again, once
  }, 60_000);

  it('an upload whose reply is cut after the service made the file is in the account once after the next run', async () => {
    const c = await newCase();
    await c.put('Known', 'seed.txt', 'seed');
    expect((await c.sync()).state).toBe('done');
    writeFileSync(join(c.root, 'Known', 'new.txt'), 'a new file');
    // The service makes the file, and the reply to its confirmation breaks off.
    await injectFault({ method: 'POST', path: '/api/storage/confirm', cutAfter: 0, count: 1, token: c.token });
    expect(await c.sync()).toMatchObject({ state: 'error', message: '1 file could not be synced. Sync will try it again next time.' });
    expect((await c.sync()).state).toBe('done');
    const folders = new Map<string, SyncFolderEntry>();
    const { upserts } = foldFeed(await wholeFeed(), folders);
    const made = [...upserts.values()].filter((e) => {
      const path = relPathOf(e, folders);
      return path.ok && path.path === 'Known/new.txt';
    });
    expect(made).toHaveLength(1);
    expect(localTree(c.root)).toEqual(new Map([['Known/seed.txt', 'seed'], ['Known/new.txt', 'a new file']]));
    const mark = await c.mark();
    expect((await c.sync()).state).toBe('done');
    expect(await c.transfers(mark)).toEqual([]);
  }, 60_000);

  /** Every entry of the signed-in account's change feed, from its start. */
  async function wholeFeed(): Promise<ChangeEntry[]> {
    const entries: ChangeEntry[] = [];
    for (let cursor: string | null = null; ; ) {
      const page = await fetchChanges(cursor, 500);
      entries.push(...page.changes);
      cursor = page.nextCursor;
      if (!page.hasMore) return entries;
    }
  }

  /** Waits until this account has sent a request to path since mark. */
  async function untilRequested(token: string, mark: number, test: (path: string) => boolean): Promise<void> {
    while (!(await requestsWithToken(token)).slice(mark).some((r) => test(r.path))) await new Promise((resolve) => setTimeout(resolve, 20));
  }

  it.each([
    ['a new file', (c: Case) => c.put('', 'other.txt', 'placeholder'), '/api/storage/upload-url'],
    ['a new version', async (c: Case) => {
      writeFileSync(join(c.root, 'doc.txt'), 'v1');
      expect((await c.sync()).state).toBe('done');
    }, '/replace-url'],
  ] as const)('%s saved again while it goes up is recorded as sent: the next runs send nothing', async (_label, before, slow) => {
    const c = await newCase();
    await before(c);
    writeFileSync(join(c.root, 'doc.txt'), 'first words');
    utimesSync(join(c.root, 'doc.txt'), new Date(), new Date(Date.now() + 5000));
    // The upload's address waits (long enough for a loaded machine to see the request first);
    // meanwhile the user saves the file again.
    await injectFault({ method: 'POST', path: slow, match: slow.startsWith('/api') ? 'exact' : 'regex', count: 1, delayMs: 3000, token: c.token });
    const mark = await c.mark();
    const running = c.sync();
    await untilRequested(c.token, mark, (path) => path.endsWith(slow));
    writeFileSync(join(c.root, 'doc.txt'), 'first words, and more saved meanwhile');
    utimesSync(join(c.root, 'doc.txt'), new Date(), new Date(Date.now() + 10000));
    expect((await running).state).toBe('done');
    expect((await c.tree()).get('doc.txt')).toBe('first words, and more saved meanwhile');
    const after = await c.mark();
    await c.sync();
    await c.sync();
    expect(await c.transfers(after)).toEqual([]);
  }, 60_000);

  /** A file's modification time to the nanosecond, as [whole seconds, nanoseconds]. */
  function mtimeOf(path: string): [bigint, bigint] {
    const ns = statSync(path, { bigint: true }).mtimeNs;
    return [ns / 1_000_000_000n, ns % 1_000_000_000n];
  }

  /** Sets a file's modification time to the nanosecond (with coreutils' touch, as Node rounds it). */
  function setMtime(path: string, [seconds, nanos]: [bigint, bigint]): void {
    execFileSync('touch', ['-m', '-d', `@${seconds}.${String(nanos).padStart(9, '0')}`, path]);
  }

  /** Another nanosecond of the same second. */
  function otherNanos([seconds, nanos]: [bigint, bigint]): [bigint, bigint] {
    return [seconds, (nanos + 500_000_000n) % 1_000_000_000n];
  }

  // Each change leaves the file (or both) with the size and whole-second time it was synced with,
  // while the account changes it too: the local version must go up, the account's stay beside.
  it.each([
    [
      'an edit in place of the same size within the same second',
      (root: string) => {
        const path = join(root, 'doc.txt');
        const before = mtimeOf(path);
        writeFileSync(path, 'version 2'); // in place: the same inode
        setMtime(path, otherNanos(before));
        return { 'doc.txt': 'version 2' };
      },
    ],
    [
      'an atomic save of the same size (a new file renamed over it, at the same time)',
      (root: string) => {
        const path = join(root, 'doc.txt');
        const temp = join(root, '.doc.txt.saving');
        writeFileSync(temp, 'version 2');
        execFileSync('touch', ['-m', '-r', path, temp]);
        renameSync(temp, path);
        return { 'doc.txt': 'version 2' };
      },
    ],
    [
      'a swap of two files of equal size and time',
      (root: string) => {
        const [a, b, t] = [join(root, 'doc.txt'), join(root, 'two.txt'), join(root, '.swap')];
        renameSync(a, t);
        renameSync(b, a);
        renameSync(t, b);
        return { 'doc.txt': 'version T', 'two.txt': 'version 1' };
      },
    ],
  ] as const)('%s goes up at the next run, and the account change made meanwhile stays beside it', async (_label, change) => {
    const c = await newCase();
    writeFileSync(join(c.root, 'doc.txt'), 'version 1');
    writeFileSync(join(c.root, 'two.txt'), 'version T');
    execFileSync('touch', ['-m', '-r', join(c.root, 'doc.txt'), join(c.root, 'two.txt')]);
    expect((await c.sync()).state).toBe('done');
    await c.sync(); // the uploads' echoes
    const ids = new Map<string, string>();
    for (const entry of (await fetchChanges(null, 500)).changes) if (entry.type !== 'folder') ids.set(entry.name, entry.id);
    const expected: Record<string, string> = change(c.root);
    for (const path of Object.keys(expected)) await c.edit(ids.get(path) as string, `${path} edited elsewhere`);
    expect((await c.sync()).state).toBe('done');
    for (const [path, content] of Object.entries(expected)) {
      expect(readFileSync(join(c.root, path), 'utf8')).toBe(content);
      expect(readFileSync(join(c.root, path.replace('.txt', ' (cloud copy).txt')), 'utf8')).toBe(`${path} edited elsewhere`);
    }
    await c.sync(); // the copies go up as files of their own
    const tree = await c.tree();
    for (const [path, content] of Object.entries(expected)) {
      expect(tree.get(path)).toBe(content);
      expect(tree.get(path.replace('.txt', ' (cloud copy).txt'))).toBe(`${path} edited elsewhere`);
    }
    const mark = await c.mark();
    await c.sync();
    await c.sync();
    expect(await c.transfers(mark)).toEqual([]);
  }, 60_000);

  it('records stored before identities were kept still load and move nothing', async () => {
    const c = await newCase();
    await c.put('Docs', 'a.txt', 'from the account');
    writeFileSync(join(c.root, 'b.txt'), 'from here');
    await c.sync();
    await c.sync();
    const old = loadSyncState(c.storage, c.owner).nodes;
    expect([...old.values()].every((node) => node.ino !== undefined)).toBe(true);
    for (const node of old.values()) {
      delete node.mtimeNs;
      delete node.dev;
      delete node.ino;
    }
    storeNodes(c.storage, c.owner, old);
    const mark = await c.mark();
    expect(await c.sync()).toEqual({ state: 'done', downloaded: 0, total: 0 });
    expect(await c.transfers(mark)).toEqual([]);
  }, 60_000);

  it('a file moved onto one just downloaded, of its size and an older time, goes up and is not taken for the download', async () => {
    const c = await newCase();
    const id = await c.put('', 'd.txt', 'download');
    const mine = join(c.root, 'mine.txt');
    writeFileSync(mine, 'mine-v01'); // the download's size
    setMtime(mine, [BigInt(Math.floor(Date.now() / 1000) - 3600), 0n]);
    expect((await c.sync()).state).toBe('done');
    // The user moves mine.txt onto d.txt right after it came down, before the run looks again.
    const download = c.ports.transfers.download;
    c.ports.transfers.download = async (...args) => {
      const placed = await download(...args);
      if (args[2] === join(c.root, 'd.txt')) renameSync(join(c.root, 'mine.txt'), join(c.root, 'd.txt'));
      return placed;
    };
    await c.edit(id, 'download');
    const moved = await c.sync();
    c.ports.transfers.download = download;
    expect(moved.state).toBe('done');
    expect(readFileSync(join(c.root, 'd.txt'), 'utf8')).toBe('mine-v01');
    await c.sync();
    expect((await c.tree()).get('d.txt')).toBe('mine-v01');
    // An account change afterwards comes down over a version the account holds.
    await c.edit(id, 'account v2');
    await c.sync();
    expect(readFileSync(join(c.root, 'd.txt'), 'utf8')).toBe('account v2');
  }, 60_000);

  it('syncs both ways, keeps both versions of a conflict, and an idle run moves nothing', async () => {
    const account = await newAccount();
    setTokenStore({ get: () => account.token, set: () => undefined, clear: () => undefined });
    const root = join(home, 'Korvane Drive');
    const elsewhere = join(home, 'other-device');
    mkdirSync(root, { recursive: true });
    mkdirSync(elsewhere, { recursive: true });
    const ports = invokePorts(invoker, memoryStorage());
    const sync = async () => {
      const reports: SyncProgress[] = [];
      await runFolderSync(account.token, root, (p) => reports.push(p), { selection: { mode: 'all' }, account: account.userId, ports });
      return reports[reports.length - 1] as SyncProgress;
    };
    const transfersAfter = async (mark: number) =>
      (await requestsWithToken(account.token))
        .slice(mark)
        .filter((r) => /upload-url|replace-url|download-url|multipart/.test(r.path) || r.method === 'DELETE')
        .map((r) => `${r.method} ${r.path}`);

    // Another device put Docs/report.pdf in the account; this folder holds notes.txt.
    writeFileSync(join(elsewhere, 'report.pdf'), 'report v1');
    const reportId = await invoker.call<string>('upload_sync', { token: account.token, absPath: join(elsewhere, 'report.pdf'), relDir: 'Docs', name: 'report.pdf' });
    writeFileSync(join(root, 'notes.txt'), 'my notes');
    writeFileSync(join(root, 'linked.txt'), 'soon a link');
    mkdirSync(join(root, '.git'));
    writeFileSync(join(root, '.git', 'config'), 'never synced');

    expect(await sync()).toEqual({ state: 'done', downloaded: 1, total: 1 });
    expect(readFileSync(join(root, 'Docs/report.pdf'), 'utf8')).toBe('report v1');

    // Quiet: the echo of the upload comes back in the feed and nothing moves.
    let mark = (await requestsWithToken(account.token)).length;
    expect((await sync()).state).toBe('done');
    expect(await transfersAfter(mark)).toEqual([]);

    // Both sides edit the report.
    writeFileSync(join(root, 'Docs/report.pdf'), 'report edited here');
    utimesSync(join(root, 'Docs/report.pdf'), new Date(), new Date(Date.now() + 5000));
    writeFileSync(join(elsewhere, 'report.pdf'), 'report edited elsewhere');
    await invoker.call('replace_sync', { token: account.token, fileId: reportId, absPath: join(elsewhere, 'report.pdf'), name: 'report.pdf' });
    expect((await sync()).state).toBe('done');
    expect(readFileSync(join(root, 'Docs/report (cloud copy).pdf'), 'utf8')).toBe('report edited elsewhere');
    const check = join(home, 'check.pdf');
    await invoker.call('download_sync', { token: account.token, fileId: reportId, destPath: check });
    expect(readFileSync(check, 'utf8')).toBe('report edited here');

    const uploaded = (await requestsWithToken(account.token)).filter((r) => r.path.endsWith('/upload-url')).map((r) => JSON.parse(r.body ?? '{}').name);
    expect(uploaded.sort()).toEqual(['linked.txt', 'notes.txt', 'report.pdf']);

    // A local deletion goes to the account's Trash; a file that became a symbolic link is not
    // deleted (the scan no longer lists it); then everything is still.
    rmSync(join(root, 'notes.txt'));
    rmSync(join(root, 'linked.txt'));
    writeFileSync(join(home, 'outside.txt'), 'outside');
    symlinkSync(join(home, 'outside.txt'), join(root, 'linked.txt'));
    mark = (await requestsWithToken(account.token)).length;
    expect((await sync()).state).toBe('done');
    expect((await transfersAfter(mark)).filter((t) => t.startsWith('DELETE'))).toHaveLength(1);
    await sync();
    mark = (await requestsWithToken(account.token)).length;
    expect(await sync()).toMatchObject({ state: 'done' });
    expect(await transfersAfter(mark)).toEqual([]);
  }, 60_000);
});
