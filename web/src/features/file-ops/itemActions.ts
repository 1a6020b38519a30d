// The service actions on files and folders: Trash, restore, delete forever, empty Trash, new folder,
// rename, star, copy, extract, compress, move and hide from Memories. Each one: an optional question,
// its requests one at a time, then a toast and/or a reload; a failure shows one toast and reloads
// nothing.
import * as drive from '../../api/drive';
import { errorText } from '../../api/client';
import { getMemoriesSettings, saveMemoriesSettings } from '../../api/library';
import type { FileRecord, FolderRecord } from '../../api/records';
import { compressInitialName } from '../../kit/PromptDialog';
import { selectionSize, type ActionContext, type Selection } from './context';
import { createSerialiser } from './serial';
import { countOf, foldersLeftOutText, quoted } from './texts';

type Item = { kind: 'file'; record: FileRecord } | { kind: 'folder'; record: FolderRecord };

/** Runs one action's requests; a failure becomes the toast with the action's fallback. */
async function attempt(ctx: ActionContext, fallback: string, work: () => Promise<void>): Promise<boolean> {
  try {
    await work();
    return true;
  } catch (err) {
    ctx.showNotice(errorText(err, fallback));
    return false;
  }
}

export async function trashItem(ctx: ActionContext, item: Item): Promise<void> {
  const { name } = item.record;
  const asked =
    item.kind === 'file'
      ? await ctx.confirm(`Move ${quoted(name)} to Trash?`, 'Move to Trash')
      : await ctx.confirm(`Move ${quoted(name)} and its contents to Trash?`, 'Move folder to Trash');
  if (!asked) return;
  const fallback = item.kind === 'file' ? 'Could not delete.' : 'Could not delete folder.';
  const done = await attempt(ctx, fallback, () =>
    item.kind === 'file' ? drive.trashFile(item.record.id) : drive.trashFolder(item.record.id),
  );
  if (!done) return;
  ctx.showNotice(`Moved ${quoted(name)} to Trash.`);
  ctx.loadView();
}

/** Files one by one, then folders one by one, in shown order; the first failure stops the rest. */
async function eachInOrder(
  selection: Selection,
  onFile: (file: FileRecord) => Promise<void>,
  onFolder: (folder: FolderRecord) => Promise<void>,
): Promise<void> {
  for (const file of selection.files) await onFile(file);
  for (const folder of selection.folders) await onFolder(folder);
}

export async function trashSelection(ctx: ActionContext, selection: Selection): Promise<void> {
  const n = selectionSize(selection);
  if (n === 0) return;
  if (!(await ctx.confirm(`Move ${countOf(n, 'item', 'items')} to Trash?`, 'Move to Trash'))) return;
  const done = await attempt(ctx, 'Could not delete.', () =>
    eachInOrder(
      selection,
      (file) => drive.trashFile(file.id),
      (folder) => drive.trashFolder(folder.id),
    ),
  );
  if (!done) return;
  ctx.clearSelection();
  ctx.showNotice(`Moved ${countOf(n, 'item', 'items')} to Trash.`);
  ctx.loadView();
}

export async function restoreItem(ctx: ActionContext, item: Item): Promise<void> {
  const done = await attempt(ctx, 'Could not restore.', () =>
    item.kind === 'file' ? drive.restoreFile(item.record.id) : drive.restoreFolder(item.record.id),
  );
  if (!done) return;
  ctx.showNotice(`Restored ${quoted(item.record.name)}.`);
  ctx.loadView();
}

export async function deleteForever(ctx: ActionContext, item: Item): Promise<void> {
  const { name } = item.record;
  if (!(await ctx.confirm(`Delete ${quoted(name)} forever? This can’t be undone.`, 'Delete forever'))) return;
  const done = await attempt(ctx, 'Could not delete.', () =>
    item.kind === 'file' ? drive.deleteFileForever(item.record.id) : drive.deleteFolderForever(item.record.id),
  );
  if (!done) return;
  ctx.showNotice(`Deleted ${quoted(name)} forever.`);
  ctx.loadView();
}

export async function emptyTrash(ctx: ActionContext): Promise<void> {
  const question =
    'Empty the Trash? Everything in it is deleted forever and its storage is freed. This can’t be undone.';
  if (!(await ctx.confirm(question, 'Empty Trash'))) return;
  if (!(await attempt(ctx, 'Could not empty the Trash.', () => drive.emptyTrash()))) return;
  ctx.showNotice('Trash emptied.');
  ctx.loadView();
}

export async function newFolder(ctx: ActionContext): Promise<void> {
  const parentId = ctx.currentFolderId;
  const name = await ctx.askName({ title: 'New folder', confirmLabel: 'Create', initial: '' });
  if (!name) return;
  if (await attempt(ctx, 'Could not create folder.', () => drive.createFolder(name, parentId))) ctx.loadView();
}

export async function renameItem(ctx: ActionContext, item: Item): Promise<void> {
  const name = await ctx.askName({ title: 'Rename', confirmLabel: 'Save', initial: item.record.name });
  if (!name) return;
  const done = await attempt(ctx, 'Could not rename.', () =>
    item.kind === 'file' ? drive.renameFile(item.record.id, name) : drive.renameFolder(item.record.id, name),
  );
  if (done) ctx.loadView();
}

export async function toggleStar(ctx: ActionContext, file: FileRecord): Promise<void> {
  if (await attempt(ctx, 'Could not update star.', () => drive.setStarred(file.id, !file.starred))) ctx.loadView();
}

export async function copyFile(ctx: ActionContext, file: FileRecord): Promise<void> {
  if (!(await attempt(ctx, 'Could not copy this file.', () => drive.copyFile(file.id)))) return;
  ctx.showNotice(`Copied ${quoted(file.name)}.`);
  ctx.loadView();
}

export async function extractHere(ctx: ActionContext, archive: FileRecord): Promise<void> {
  // Like uploads, extraction lands in the folder open in My files, whichever route shows the archive.
  const target = ctx.currentFolderId;
  ctx.showNotice(`Extracting ${quoted(archive.name)}…`);
  let count = 0;
  const done = await attempt(ctx, 'Could not extract this archive.', async () => {
    count = await drive.extractArchive(archive.id, target);
  });
  if (!done) return;
  ctx.showNotice(`Extracted ${countOf(count, 'file', 'files')} from ${quoted(archive.name)}.`);
  ctx.loadView();
}

/** Offered while at least one file is selected; the archive holds the selected files only. */
export async function compressSelection(ctx: ActionContext, selection: Selection): Promise<void> {
  if (selection.files.length === 0) return;
  const folderId = ctx.currentFolderId;
  const name = await ctx.askName({
    title: 'Compress to zip',
    confirmLabel: 'Compress',
    initial: compressInitialName(selection.files.map((f) => f.name)),
  });
  if (!name) return;
  ctx.showNotice('Compressing…');
  const ids = selection.files.map((f) => f.id);
  if (!(await attempt(ctx, 'Could not compress the selection.', () => drive.compressItems(ids, name, folderId)))) return;
  ctx.clearSelection();
  ctx.showNotice(`Saved ${quoted(`${name}.zip`)}.${foldersLeftOutText(selection.folders.length)}`);
  ctx.loadView();
}

/** Moves into the picked folder (null: the top): files one by one, then folders. */
export async function moveItems(ctx: ActionContext, selection: Selection, folderId: string | null): Promise<void> {
  const n = selectionSize(selection);
  if (n === 0) return;
  const done = await attempt(ctx, 'Could not move.', () =>
    eachInOrder(
      selection,
      (file) => drive.moveFile(file.id, folderId),
      (folder) => drive.moveFolder(folder.id, folderId),
    ),
  );
  if (!done) return;
  ctx.clearSelection();
  ctx.showNotice(`Moved ${countOf(n, 'item', 'items')}.`);
  ctx.loadView();
}

// Each hide reads the list and writes it back whole: two at once would each drop the other's
// folder, so they run one after another.
const memoriesSettingsWrites = createSerialiser();

export function hideFromMemories(ctx: ActionContext, folder: FolderRecord): Promise<void> {
  return memoriesSettingsWrites(async () => {
    let alreadyHidden = false;
    const done = await attempt(ctx, 'Could not update Memories settings.', async () => {
      const settings = await getMemoriesSettings();
      const excluded = settings?.excludedFolderIds ?? [];
      if (excluded.includes(folder.id)) {
        alreadyHidden = true;
        return;
      }
      await saveMemoriesSettings({ excludedFolderIds: [...excluded, folder.id] });
    });
    if (!done) return;
    ctx.showNotice(
      alreadyHidden
        ? `${quoted(folder.name)} is already hidden from Memories.`
        : `${quoted(folder.name)} is now hidden from Memories.`,
    );
  });
}

export type { Item };
