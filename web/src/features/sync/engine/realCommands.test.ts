// The engine through the app's real commands: kwd-invoke runs the native scan, transfer and Trash
// commands against the local test service and real temporary folders; the feed and deletions go
// through the page's own API wrappers.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { setTokenStore } from '../../../api/session';
import { HAS_SERVICE, SERVICE_URL, newAccount, requestsWithToken } from '../../../../tests/service';
import { expectationArgs, replaceExpectationArgs } from '../../../native/commands';
import { appPorts } from './ports';
import { runFolderSync } from './run';
import type { DownloadPlacement, ReplaceOutcome, SyncPorts, SyncProgress } from './types';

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
      upload: (token, absPath, relDir, name) => invoker.call('upload_sync', { token, absPath, relDir, name }),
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
