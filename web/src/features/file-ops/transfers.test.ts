// Uploads, downloads and pins: the places asked for, the native commands sent and what is reported.
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, rejectWith, type FakeNative } from '../../../tests/fakeNative';
import { recordingContext } from '../../../tests/actionContext';
import { HAS_SERVICE, NO_SERVICE_REASON, newAccount, seedFile, seedVersion } from '../../../tests/service';
import type { FileRecord, FolderRecord } from '../../api/records';
import { clearToken, setTokenStore, storeToken } from '../../api/session';
import { WEB_IMPORT_URL } from '../../kit/links';
import { createStartupStore } from '../../native/tokenStore';
import * as transfers from './transfers';

const file = (id: string, name: string): FileRecord => ({ id, name, size: 1 });
const folder = (id: string, name: string): FolderRecord => ({ id, name, parentId: null });

let native: FakeNative;

/** Save dialogs answer from a queue (null: cancelled) and record the names they proposed. */
function saveAnswers(...answers: (string | null)[]): () => string[] {
  native.answer('plugin:dialog|save', () => (answers.length > 0 ? answers.shift() : null));
  return () =>
    native.callsOf('plugin:dialog|save').map((c) => (c.args.options as { defaultPath: string }).defaultPath);
}

function downloads(): string[] {
  return native.calls
    .filter((c) => c.cmd === 'download_to' || c.cmd === 'download_authed_to')
    .map((c) =>
      c.cmd === 'download_to'
        ? `file ${String(c.args.fileId)} -> ${String(c.args.destPath)}`
        : `${String(c.args.method)} ${String(c.args.path)}${c.args.body ? ` ${String(c.args.body)}` : ''} -> ${String(c.args.destPath)}`,
    );
}

describe('transfers', () => {
  beforeEach(() => {
    setTokenStore(createStartupStore());
    storeToken('tok');
    native = installFakeNative({ upload_paths: null, download_to: null, download_authed_to: null });
  });

  it('uploads picked and dropped files into the folder open in My files, whichever route shows', async () => {
    native.answer('plugin:dialog|open', ['/home/u/a.txt', '/home/u/b.txt']);
    await transfers.uploadFromPicker({ currentFolderId: 'F1' });
    expect(native.callsOf('plugin:dialog|open')[0]?.args.options).toEqual({ directory: false, multiple: true, title: 'Choose files to upload' });
    const cases: [string, string | null, string | null][] = [
      ['files', 'F1', 'F1'],
      ['files', null, null],
      ['recent', 'F1', 'F1'],
      ['starred', 'F1', 'F1'],
      ['trash', 'F1', 'F1'],
    ];
    for (const [, open] of cases) transfers.uploadDropped({ currentFolderId: open }, ['/d/x.png']);
    expect(native.callsOf('upload_paths').map((c) => c.args)).toEqual([
      { token: 'tok', paths: ['/home/u/a.txt', '/home/u/b.txt'], folderId: 'F1' },
      ...cases.map(([, , target]) => ({ token: 'tok', paths: ['/d/x.png'], folderId: target })),
    ]);
  });

  it('uploads nothing when the picker is cancelled, nothing was dropped, or no one is signed in', async () => {
    native.answer('plugin:dialog|open', null);
    await transfers.uploadFromPicker({ currentFolderId: null });
    transfers.uploadDropped({ currentFolderId: null }, []);
    clearToken();
    native.answer('plugin:dialog|open', ['/a']);
    await transfers.uploadFromPicker({ currentFolderId: null });
    transfers.uploadDropped({ currentFolderId: null }, ['/a']);
    expect(native.callsOf('upload_paths')).toEqual([]);
  });

  it('downloads one file as itself, and a folder as its zip', async () => {
    const proposed = saveAnswers('/dl/a.txt', '/dl/Docs.zip');
    const ctx = recordingContext();
    await transfers.downloadSelection(ctx, { files: [file('f1', 'a.txt')], folders: [] });
    await transfers.downloadFolder(ctx, folder('d1', 'Docs'));
    expect(proposed()).toEqual(['a.txt', 'Docs.zip']);
    expect(downloads()).toEqual(['file f1 -> /dl/a.txt', 'GET /storage/folders/d1/download -> /dl/Docs.zip']);
    expect(ctx.notices).toEqual(['Preparing “Docs.zip”…', 'Saved “Docs.zip”.']);
  });

  it('a selection: the files zip first asked, then one zip per folder, files zip written last', async () => {
    const proposed = saveAnswers('/dl/all.zip', '/dl/A.zip', null);
    const ctx = recordingContext();
    await transfers.downloadSelection(ctx, {
      files: [file('f1', 'a.txt'), file('f2', 'b.txt')],
      folders: [folder('d1', 'A'), folder('d2', 'B')],
    });
    expect(proposed()).toEqual(['Korvane files.zip', 'A.zip', 'B.zip']);
    expect(downloads()).toEqual([
      'GET /storage/folders/d1/download -> /dl/A.zip',
      'POST /storage/files/download-zip {"ids":["f1","f2"]} -> /dl/all.zip',
    ]);
    expect(ctx.notices).toEqual(['Preparing your download…', 'Download saved.']);
  });

  it('folders only: no place is asked for a zip that would stay empty, and only saves are reported', async () => {
    const cases: { answers: (string | null)[]; written: string[]; notices: string[] }[] = [
      {
        answers: ['/dl/A.zip', '/dl/B.zip'],
        written: ['GET /storage/folders/d1/download -> /dl/A.zip', 'GET /storage/folders/d2/download -> /dl/B.zip'],
        notices: ['Preparing your download…', 'Download saved.'],
      },
      { answers: [null, '/dl/B.zip'], written: ['GET /storage/folders/d2/download -> /dl/B.zip'], notices: ['Preparing your download…', 'Download saved.'] },
      { answers: [null, null], written: [], notices: [] },
    ];
    for (const c of cases) {
      native = installFakeNative({ download_authed_to: null });
      const proposed = saveAnswers(...c.answers);
      const ctx = recordingContext();
      await transfers.downloadSelection(ctx, { files: [], folders: [folder('d1', 'A'), folder('d2', 'B')] });
      expect(proposed()).toEqual(['A.zip', 'B.zip']);
      expect(downloads()).toEqual(c.written);
      expect(ctx.notices).toEqual(c.notices);
    }
  });

  it('cancelling the first place cancels everything, folders too', async () => {
    const proposed = saveAnswers(null);
    const ctx = recordingContext();
    await transfers.downloadSelection(ctx, { files: [file('f1', 'a'), file('f2', 'b')], folders: [folder('d1', 'A')] });
    expect(proposed()).toEqual(['Korvane files.zip']);
    expect(downloads()).toEqual([]);
    expect(ctx.notices).toEqual([]);
  });

  it('the first failing download ends the rest with one sentence', async () => {
    saveAnswers('/dl/all.zip', '/dl/A.zip', '/dl/B.zip');
    native.answer('download_authed_to', (args: Record<string, unknown>) => (args.path === '/storage/folders/d1/download' ? rejectWith('HTTP 500') : null));
    const ctx = recordingContext();
    await transfers.downloadSelection(ctx, { files: [file('f1', 'a')], folders: [folder('d1', 'A'), folder('d2', 'B')] });
    expect(downloads()).toEqual(['GET /storage/folders/d1/download -> /dl/A.zip']);
    expect(ctx.notices).toEqual(['Preparing your download…', 'Could not build the download.']);
  });

  it('keeps a file offline and back, then reads the pins again; a refusal shows one sentence', async () => {
    native.answer('vfs_pin', null);
    native.answer('vfs_unpin', null);
    let refreshes = 0;
    const ctx = recordingContext();
    const pins = (ids: string[]) => ({ pinnedIds: new Set(ids), refresh: () => (refreshes += 1) });
    await transfers.togglePin(ctx, pins([]), { id: 'f1' });
    await transfers.togglePin(ctx, pins(['f1']), { id: 'f1' });
    expect(native.calls.filter((c) => c.cmd.startsWith('vfs_')).map((c) => [c.cmd, c.args])).toEqual([
      ['vfs_pin', { token: 'tok', fileId: 'f1' }],
      ['vfs_unpin', { fileId: 'f1' }],
    ]);
    expect(refreshes).toBe(2);

    native.answer('vfs_pin', rejectWith('network'));
    await transfers.togglePin(ctx, pins([]), { id: 'f2' });
    expect(refreshes).toBe(2);
    expect(ctx.notices).toEqual(['Could not update offline files.']);
  });

  it('scans into the open folder; a refusal shows its text and the scanner hint', async () => {
    const hint = ' Make sure the scanner is on and set up in Windows (Settings → Bluetooth & devices → Printers & scanners).';
    const ctx = recordingContext('recent', 'F1');
    native.answer('scan_documents', ['/tmp/p1.png', '/tmp/p2.png']);
    await transfers.scanToFolder(ctx);
    native.answer('scan_documents', ['/tmp/p3.png']);
    await transfers.scanToFolder(ctx);
    native.answer('scan_documents', []);
    await transfers.scanToFolder(ctx);
    native.answer('scan_documents', rejectWith('Scanning is only available on Windows.'));
    await transfers.scanToFolder(ctx);
    expect(native.callsOf('upload_paths').map((c) => c.args.paths)).toEqual([['/tmp/p1.png', '/tmp/p2.png'], ['/tmp/p3.png']]);
    expect(native.callsOf('upload_paths').every((c) => c.args.folderId === 'F1')).toBe(true);
    expect(ctx.notices).toEqual([
      'Scanned 2 pages to this folder.',
      'Scanned 1 page to this folder.',
      `Scanning is only available on Windows.${hint}`,
    ]);

    clearToken();
    native.answer('scan_documents', ['/tmp/p4.png']);
    await transfers.scanToFolder(ctx);
    expect(native.callsOf('scan_documents')).toHaveLength(5);
    expect(native.callsOf('upload_paths')).toHaveLength(2);
    expect(ctx.notices).toHaveLength(3);
  });

  it('an import marks the return and opens the web site', async () => {
    native.answer('open_url', null);
    let marked = 0;
    const ctx = recordingContext();
    transfers.importInBrowser(ctx, () => (marked += 1));
    await Promise.resolve();
    expect(marked).toBe(1);
    expect(native.callsOf('open_url')[0]?.args.url).toBe(WEB_IMPORT_URL);
    expect(WEB_IMPORT_URL).toMatch(/\/files\?import=1$/);
    expect(ctx.notices).toEqual(['Finish the import in your browser. Your files appear here when it is done.']);
  });

  it('frees the cache and says how much', async () => {
    const ctx = recordingContext();
    const pins = { refresh: () => undefined };
    native.answer('vfs_free_space', 2048);
    await transfers.freeUpCache(ctx, pins);
    native.answer('vfs_free_space', 0);
    await transfers.freeUpCache(ctx, pins);
    expect(ctx.notices).toEqual(['Freed 2.0 KB on this computer.', 'Nothing to free up.']);
  });
});

describe.skipIf(!HAS_SERVICE)(`version downloads${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  it('are named after the file, fetched from the version link, and reported by that name', async () => {
    setTokenStore(createStartupStore());
    const { token } = await newAccount();
    storeToken(token);
    native = installFakeNative({ download_authed_to: null });
    const proposed = saveAnswers('/dl/notes.txt', '/dl/x');
    const id = await seedFile(token, { name: 'notes.txt', content: 'now' });
    const version = await seedVersion(id, 'before');
    const ctx = recordingContext();
    await transfers.downloadVersion(ctx, { id, name: 'notes.txt' }, { id: version });
    expect(proposed()).toEqual(['notes.txt']);
    const call = native.callsOf('download_authed_to')[0]!;
    expect(call.args).toMatchObject({ token, method: 'GET', body: null, destPath: '/dl/notes.txt' });
    expect(String(call.args.path)).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/obj\//);
    expect(ctx.notices).toEqual(['Saved “notes.txt”.']);

    await transfers.downloadVersion(ctx, { id, name: 'notes.txt' }, { id: 'no-such-version' });
    expect(ctx.notices.at(-1)).toBe('Could not prepare that version for download.');
  });
});
