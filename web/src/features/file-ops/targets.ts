// Where an action puts what it creates.
import type { FileRecord } from '../../api/records';

/** The main window's route that shows folders of My files. */
export const MY_FILES_ROUTE = 'files';

/**
 * Dropped files go into the folder on screen: the open folder while My files shows, the top of
 * My files on every other route (Recent, Starred, Trash... show no folder of their own).
 */
export function dropTarget(route: string, currentFolderId: string | null): string | null {
  return route === MY_FILES_ROUTE ? currentFolderId : null;
}

/**
 * "Extract here" unpacks next to the archive: its own folder when the record names one. A record
 * without folderId (the top, or a listing that leaves it out) falls back to the open folder in My
 * files, else the top.
 */
export function extractTarget(
  archive: Pick<FileRecord, 'folderId'>,
  route: string,
  currentFolderId: string | null,
): string | null {
  if (archive.folderId !== undefined) return archive.folderId ?? null;
  return route === MY_FILES_ROUTE ? currentFolderId : null;
}
