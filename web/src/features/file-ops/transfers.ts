// Uploads, downloads and offline pins: the page picks the places, the native side moves the bytes
// and reports progress in the transfers dock.
import { currentToken, errorText } from '../../api/client';
import { getVersionDownloadUrl } from '../../api/library';
import type { FileRecord, FileVersion, FolderRecord } from '../../api/records';
import { formatBytes } from '../../kit/format';
import {
  downloadAuthedTo,
  downloadTo,
  freeCacheSpace,
  openUrl,
  scanDocuments,
  pinFile,
  unpinFile,
  uploadPaths,
} from '../../native/commands';
import { openDialog, saveDialog } from '../../native/plugins';
import type { ActionContext, Selection } from './context';
import { WEB_IMPORT_URL } from '../../kit/links';
import { SELECTION_ZIP_NAME, UPLOAD_PICKER_TITLE, countOf, folderZipName, quoted } from './texts';

const BUILD_FAILED = 'Could not build the download.';

function pathsOf(answer: string | string[] | null): string[] {
  if (answer === null) return [];
  return (Array.isArray(answer) ? answer : [answer]).filter((p) => typeof p === 'string' && p !== '');
}

/** A save dialog's answer: the chosen path, or null when cancelled (a failed dialog counts as one). */
async function askSavePath(defaultPath: string): Promise<string | null> {
  try {
    const path = await saveDialog({ defaultPath });
    return typeof path === 'string' && path !== '' ? path : null;
  } catch {
    return null;
  }
}

/** Files from the open dialog go into the open folder of My files; progress shows in the dock. */
export async function uploadFromPicker(ctx: Pick<ActionContext, 'currentFolderId'>): Promise<void> {
  let paths: string[];
  try {
    paths = pathsOf(await openDialog({ directory: false, multiple: true, title: UPLOAD_PICKER_TITLE }));
  } catch {
    return;
  }
  const token = currentToken();
  if (!token || paths.length === 0) return;
  // Failures of single files show in the dock; the command itself answers at once.
  uploadPaths(token, paths, ctx.currentFolderId).catch(() => undefined);
}

/**
 * Files dropped on the window go where the Upload button sends them: the folder open in My files,
 * which stays the same while other routes (Recent, Trash...) show.
 */
export function uploadDropped(ctx: Pick<ActionContext, 'currentFolderId'>, paths: string[]): void {
  const token = currentToken();
  if (!token || paths.length === 0) return;
  uploadPaths(token, paths, ctx.currentFolderId).catch(() => undefined);
}

export async function downloadFile(file: Pick<FileRecord, 'id' | 'name'>): Promise<void> {
  const path = await askSavePath(file.name);
  const token = currentToken();
  if (!path || !token) return;
  downloadTo(token, file.id, path).catch(() => undefined);
}

function folderDownloadPath(folder: Pick<FolderRecord, 'id'>): string {
  return `/storage/folders/${encodeURIComponent(folder.id)}/download`;
}

export async function downloadFolder(ctx: ActionContext, folder: FolderRecord): Promise<void> {
  const zipName = folderZipName(folder.name);
  const path = await askSavePath(zipName);
  const token = currentToken();
  if (!path || !token) return;
  ctx.showNotice(`Preparing ${quoted(zipName)}…`);
  try {
    await downloadAuthedTo(token, folderDownloadPath(folder), 'GET', null, path);
  } catch (err) {
    ctx.showNotice(errorText(err, BUILD_FAILED));
    return;
  }
  ctx.showNotice(`Saved ${quoted(zipName)}.`);
}

/**
 * The bulk bar's Download. One file alone is a plain download. Selected files go into one zip at the
 * first place asked for (cancelling it cancels everything); each folder is asked for and saved as a
 * zip of its own (cancelling skips that folder). With folders only, no place for a files zip is asked
 * for, since nothing would be written there. "Download saved." only when something was saved.
 */
export async function downloadSelection(ctx: ActionContext, selection: Selection): Promise<void> {
  const token = currentToken();
  if (!token) return;
  const { files, folders } = selection;
  if (files.length === 0 && folders.length === 0) return;
  const single = files.length === 1 && folders.length === 0 ? files[0] : undefined;
  if (single) {
    await downloadFile(single);
    return;
  }
  let filesZipPath: string | null = null;
  if (files.length > 0) {
    filesZipPath = await askSavePath(SELECTION_ZIP_NAME);
    if (!filesZipPath) return;
  }
  let announced = false;
  const announce = () => {
    if (!announced) ctx.showNotice('Preparing your download…');
    announced = true;
  };
  if (filesZipPath) announce();
  let saved = 0;
  try {
    for (const folder of folders) {
      const path = await askSavePath(folderZipName(folder.name));
      if (!path) continue;
      announce();
      await downloadAuthedTo(token, folderDownloadPath(folder), 'GET', null, path);
      saved += 1;
    }
    if (filesZipPath) {
      const body = JSON.stringify({ ids: files.map((f) => f.id) });
      await downloadAuthedTo(token, '/storage/files/download-zip', 'POST', body, filesZipPath);
      saved += 1;
    }
  } catch (err) {
    ctx.showNotice(errorText(err, BUILD_FAILED));
    return;
  }
  if (saved > 0) ctx.showNotice('Download saved.');
}

/**
 * Saves an earlier version of a file. The version record carries no usable name of its own, so the
 * file's name is proposed and reported.
 */
export async function downloadVersion(
  ctx: Pick<ActionContext, 'showNotice'>,
  file: Pick<FileRecord, 'id' | 'name'>,
  version: Pick<FileVersion, 'id'>,
): Promise<void> {
  const token = currentToken();
  if (!token) return;
  const path = await askSavePath(file.name);
  if (!path) return;
  try {
    const url = await getVersionDownloadUrl(file.id, version.id);
    await downloadAuthedTo(token, url, 'GET', null, path);
  } catch (err) {
    ctx.showNotice(errorText(err, 'Could not download that version.'));
    return;
  }
  ctx.showNotice(`Saved ${quoted(file.name)}.`);
}

export interface PinState {
  pinnedIds: ReadonlySet<string>;
  /** Reads the pinned ids and the cache size again. */
  refresh(): void;
}

/** Keep offline / make on demand: pins download into the local cache, unpins drop the copy. */
export async function togglePin(
  ctx: Pick<ActionContext, 'showNotice'>,
  pins: PinState,
  file: Pick<FileRecord, 'id'>,
): Promise<void> {
  const token = currentToken();
  if (!token) return;
  const pinned = pins.pinnedIds.has(file.id);
  try {
    if (pinned) await unpinFile(file.id);
    else await pinFile(token, file.id);
  } catch (err) {
    ctx.showNotice(errorText(err, 'Could not update offline files.'));
    return;
  }
  pins.refresh();
}

export async function freeUpCache(ctx: Pick<ActionContext, 'showNotice'>, pins: Pick<PinState, 'refresh'>): Promise<void> {
  let freed: number;
  try {
    freed = await freeCacheSpace();
  } catch {
    return;
  }
  ctx.showNotice(freed > 0 ? `Freed ${formatBytes(freed)} on this computer.` : 'Nothing to free up.');
  pins.refresh();
}

const SCANNER_HINT =
  ' Make sure the scanner is on and set up in Windows (Settings → Bluetooth & devices → Printers & scanners).';

/** Scanned pages upload into the open folder of My files. */
export async function scanToFolder(ctx: Pick<ActionContext, 'currentFolderId' | 'showNotice'>): Promise<void> {
  let pages: string[];
  try {
    pages = await scanDocuments();
  } catch (err) {
    const text = typeof err === 'string' ? err : err instanceof Error ? err.message : 'Could not scan.';
    ctx.showNotice(`${text}${SCANNER_HINT}`);
    return;
  }
  const token = currentToken();
  if (!Array.isArray(pages) || pages.length === 0 || !token) return;
  uploadPaths(token, pages, ctx.currentFolderId).catch(() => undefined);
  ctx.showNotice(`Scanned ${countOf(pages.length, 'page', 'pages')} to this folder.`);
}

/** The import runs on the web site; the view reloads when the user comes back to the window. */
export function importInBrowser(ctx: Pick<ActionContext, 'showNotice'>, markImportPending: () => void): void {
  markImportPending();
  openUrl(WEB_IMPORT_URL).catch(() => undefined);
  ctx.showNotice('Finish the import in your browser. Your files appear here when it is done.');
}
