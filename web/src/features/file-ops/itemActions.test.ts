// The service actions against the test service's real routes, with the native dialogs faked.
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, type FakeNative } from '../../../tests/fakeNative';
import { recordingContext } from '../../../tests/actionContext';
import {
  HAS_SERVICE,
  NO_SERVICE_REASON,
  injectFault,
  newAccount,
  requestsWithToken,
  seedFile,
} from '../../../tests/service';
import * as drive from '../../api/drive';
import { getMemoriesSettings } from '../../api/library';
import type { FileRecord, FolderRecord } from '../../api/records';
import { setTokenStore, storeToken } from '../../api/session';
import { createStartupStore } from '../../native/tokenStore';
import * as actions from './itemActions';

let token = '';
let native: FakeNative;

async function folder(name: string, parentId: string | null = null): Promise<FolderRecord> {
  await drive.createFolder(name, parentId);
  const found = (await drive.browseFolder(parentId)).folders.find((f) => f.name === name);
  if (!found) throw new Error(`no folder ${name}`);
  return found;
}

async function file(name: string, folderId: string | null = null, content = 'x'): Promise<FileRecord> {
  const id = await seedFile(token, { name, folderId, content });
  const found = (await drive.browseFolder(folderId)).files.find((f) => f.id === id);
  if (!found) throw new Error(`no file ${name}`);
  return found;
}

/** The API requests this test's account sent after `from`, as "METHOD path body". */
async function sent(from = 0): Promise<string[]> {
  const log = await requestsWithToken(token);
  return log
    .slice(from)
    .filter((r) => r.method !== 'GET')
    .map((r) => `${r.method} ${r.path.replace('/api', '')}${r.body ? ` ${r.body}` : ''}`);
}

async function logLength(): Promise<number> {
  return (await requestsWithToken(token)).length;
}

describe.skipIf(!HAS_SERVICE)(`file actions${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  beforeEach(async () => {
    setTokenStore(createStartupStore());
    token = (await newAccount()).token;
    storeToken(token);
    native = installFakeNative({ 'plugin:dialog|message': true });
  });

  it('asks before moving one item to Trash, with the texts of files and folders', async () => {
    const a = await file('a.txt');
    const docs = await folder('Docs');
    const ctx = recordingContext();
    await actions.trashItem(ctx, { kind: 'file', record: a });
    await actions.trashItem(ctx, { kind: 'folder', record: docs });
    expect(native.callsOf('plugin:dialog|message').map((c) => [c.args.message, c.args.title, c.args.kind])).toEqual([
      ['Move “a.txt” to Trash?', 'Move to Trash', 'warning'],
      ['Move “Docs” and its contents to Trash?', 'Move folder to Trash', 'warning'],
    ]);
    expect(ctx.notices).toEqual(['Moved “a.txt” to Trash.', 'Moved “Docs” to Trash.']);
    expect(ctx.reloads).toBe(2);
    const trash = await drive.listTrash();
    expect(trash.files.map((f) => f.id)).toEqual([a.id]);
    expect(trash.folders.map((f) => f.id)).toEqual([docs.id]);
  });

  it('answering No sends nothing', async () => {
    const a = await file('a.txt');
    native.answer('plugin:dialog|message', false);
    const ctx = recordingContext();
    const before = await logLength();
    await actions.trashItem(ctx, { kind: 'file', record: a });
    await actions.deleteForever(ctx, { kind: 'file', record: a });
    await actions.emptyTrash(ctx);
    await actions.trashSelection(ctx, { files: [a], folders: [] });
    expect(await sent(before)).toEqual([]);
    expect(ctx.notices).toEqual([]);
    expect(ctx.reloads).toBe(0);
  });

  it('trashes and moves a selection in order, files first, and counts every item', async () => {
    const a = await file('a.txt');
    const b = await file('b.txt');
    const docs = await folder('Docs');
    const target = await folder('Target');
    const ctx = recordingContext();
    let from = await logLength();
    await actions.moveItems(ctx, { files: [a, b], folders: [docs] }, target.id);
    expect(await sent(from)).toEqual([
      `PATCH /storage/files/${a.id}/move {"folderId":"${target.id}"}`,
      `PATCH /storage/files/${b.id}/move {"folderId":"${target.id}"}`,
      `PATCH /storage/folders/${docs.id}/move {"parentId":"${target.id}"}`,
    ]);
    expect(ctx.notices).toEqual(['Moved 3 items.']);
    expect(ctx.cleared).toBe(1);

    from = await logLength();
    await actions.moveItems(ctx, { files: [a], folders: [] }, null);
    expect(await sent(from)).toEqual([`PATCH /storage/files/${a.id}/move {"folderId":null}`]);
    expect(ctx.notices.at(-1)).toBe('Moved 1 item.');

    from = await logLength();
    await actions.trashSelection(ctx, { files: [b, a], folders: [docs] });
    expect(native.callsOf('plugin:dialog|message').at(-1)?.args.message).toBe('Move 3 items to Trash?');
    expect(await sent(from)).toEqual([
      `DELETE /storage/files/${b.id}`,
      `DELETE /storage/files/${a.id}`,
      `DELETE /storage/folders/${docs.id}`,
    ]);
    expect(ctx.notices.at(-1)).toBe('Moved 3 items to Trash.');
  });

  it('a failing move stops there: earlier moves stay, no reload, the selection stays', async () => {
    const a = await file('a.txt');
    const b = await file('b.txt');
    const target = await folder('Target');
    await injectFault({ method: 'PATCH', path: `/api/storage/files/${b.id}/move`, status: 500, body: '{}', token });
    const ctx = recordingContext();
    const from = await logLength();
    await actions.moveItems(ctx, { files: [a, b, a], folders: [] }, target.id);
    expect((await sent(from)).length).toBe(2);
    expect(ctx.notices).toEqual(['Could not move.']);
    expect(ctx.reloads).toBe(0);
    expect(ctx.cleared).toBe(0);
    expect((await drive.browseFolder(target.id)).files.map((f) => f.id)).toEqual([a.id]);
  });

  it('restores, deletes forever and empties the Trash with their texts', async () => {
    const a = await file('a.txt');
    const b = await file('b.txt');
    const docs = await folder('Docs');
    await drive.trashFile(a.id);
    await drive.trashFile(b.id);
    await drive.trashFolder(docs.id);
    const ctx = recordingContext('trash');
    await actions.restoreItem(ctx, { kind: 'file', record: a });
    await actions.restoreItem(ctx, { kind: 'folder', record: docs });
    await actions.deleteForever(ctx, { kind: 'file', record: b });
    expect(native.callsOf('plugin:dialog|message').at(-1)?.args).toMatchObject({
      message: 'Delete “b.txt” forever? This can’t be undone.',
      title: 'Delete forever',
    });
    await drive.trashFile(a.id);
    await actions.emptyTrash(ctx);
    expect(native.callsOf('plugin:dialog|message').at(-1)?.args).toMatchObject({
      message: 'Empty the Trash? Everything in it is deleted forever and its storage is freed. This can’t be undone.',
      title: 'Empty Trash',
    });
    expect(ctx.notices).toEqual(['Restored “a.txt”.', 'Restored “Docs”.', 'Deleted “b.txt” forever.', 'Trash emptied.']);
    expect(ctx.reloads).toBe(4);
    expect(await drive.listTrash()).toEqual({ files: [], folders: [] });

    // A failure shows the request's own text and reloads nothing.
    await actions.restoreItem(ctx, { kind: 'folder', record: docs, });
    await actions.restoreItem(ctx, { kind: 'file', record: { ...a, id: 'gone' } });
    expect(ctx.notices.slice(-1)).toEqual(['Could not restore.']);
  });

  it('creates folders in the open folder, renames, stars and copies', async () => {
    const docs = await folder('Docs');
    const a = await file('a.txt', docs.id);
    const ctx = recordingContext('files', docs.id);
    ctx.names.push('Inner', 'b.txt', null);
    await actions.newFolder(ctx);
    expect(ctx.prompts[0]).toEqual({ title: 'New folder', confirmLabel: 'Create', initial: '' });
    await actions.renameItem(ctx, { kind: 'file', record: a });
    expect(ctx.prompts[1]).toEqual({ title: 'Rename', confirmLabel: 'Save', initial: 'a.txt' });
    await actions.renameItem(ctx, { kind: 'folder', record: docs }); // cancelled: nothing sent
    await actions.toggleStar(ctx, a);
    await actions.copyFile(ctx, { ...a, name: 'b.txt' });
    const inside = await drive.browseFolder(docs.id);
    expect(inside.folders.map((f) => f.name)).toEqual(['Inner']);
    expect(inside.files.map((f) => f.name).sort()).toEqual(['b (copy).txt', 'b.txt']);
    expect(inside.files.find((f) => f.id === a.id)?.starred).toBe(true);
    expect(ctx.notices).toEqual(['Copied “b.txt”.']);
    expect(ctx.reloads).toBe(4);
  });

  it('compresses the selected files into the open folder and says which folders were left out', async () => {
    const docs = await folder('Docs');
    const a = await file('report.final.pdf', null, 'aaa');
    const b = await file('b.txt', null, 'bb');
    const ctx = recordingContext('files', docs.id);
    ctx.names.push('Bundle', 'Solo');
    const from = await logLength();
    await actions.compressSelection(ctx, { files: [a, b], folders: [docs] });
    await actions.compressSelection(ctx, { files: [a], folders: [] });
    expect(ctx.prompts.map((p) => p.initial)).toEqual(['Archive', 'report.final']);
    expect(ctx.prompts[0]).toMatchObject({ title: 'Compress to zip', confirmLabel: 'Compress' });
    expect(await sent(from)).toEqual([
      `POST /storage/compress {"ids":["${a.id}","${b.id}"],"name":"Bundle","folderId":"${docs.id}"}`,
      `POST /storage/compress {"ids":["${a.id}"],"name":"Solo","folderId":"${docs.id}"}`,
    ]);
    expect(ctx.notices).toEqual([
      'Compressing…',
      'Saved “Bundle.zip”. 1 selected folder was left out: only files can be compressed.',
      'Compressing…',
      'Saved “Solo.zip”.',
    ]);
    expect(ctx.cleared).toBe(2);
    expect((await drive.browseFolder(docs.id)).files.map((f) => f.name).sort()).toEqual(['Bundle.zip', 'Solo.zip']);
  });

  it('extracts into the folder open in My files whichever route shows the archive', async () => {
    const docs = await folder('Docs');
    const elsewhere = await folder('Elsewhere');
    const b = await file('b.txt', null, 'bb');
    await drive.compressItems([b.id], 'Packed', docs.id);
    const archive = (await drive.browseFolder(docs.id)).files.find((f) => f.name === 'Packed.zip')!;
    const ctx = recordingContext('recent', elsewhere.id);
    await actions.extractHere(ctx, archive);
    expect((await drive.browseFolder(elsewhere.id)).files.map((f) => f.name)).toEqual(['b.txt']);
    expect((await drive.browseFolder(docs.id)).files.map((f) => f.name)).toEqual(['Packed.zip']);
    expect(ctx.notices).toEqual(['Extracting “Packed.zip”…', 'Extracted 1 file from “Packed.zip”.']);

    // A file that is no archive: the fixed sentence.
    await actions.extractHere(ctx, b);
    expect(ctx.notices.at(-1)).toBe('Could not extract this archive.');
  });

  it('hides folders from Memories one write at a time, so overlapping hides keep both', async () => {
    const a = await folder('A');
    const b = await folder('B');
    const ctx = recordingContext();
    await Promise.all([actions.hideFromMemories(ctx, a), actions.hideFromMemories(ctx, b)]);
    expect((await getMemoriesSettings()).excludedFolderIds).toEqual([a.id, b.id]);
    expect(ctx.notices).toEqual(['“A” is now hidden from Memories.', '“B” is now hidden from Memories.']);

    const from = await logLength();
    await actions.hideFromMemories(ctx, a);
    expect((await requestsWithToken(token)).length - from).toBe(1);
    expect(ctx.notices.at(-1)).toBe('“A” is already hidden from Memories.');
    expect(ctx.reloads).toBe(0);
  });

  it('a failed hide does not hold up the next one', async () => {
    const a = await folder('A');
    await injectFault({ method: 'GET', path: '/api/storage/memories/settings', status: 500, body: '{}', token });
    const ctx = recordingContext();
    await Promise.all([actions.hideFromMemories(ctx, a), actions.hideFromMemories(ctx, a)]);
    expect(ctx.notices).toEqual(['Could not load your Memories settings.', '“A” is now hidden from Memories.']);
  });
});
