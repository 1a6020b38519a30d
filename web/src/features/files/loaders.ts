// What each list route loads from the service, and the one shape the views draw from.
import {
  browseFolder,
  listRecent,
  listShared,
  listSharedFolders,
  listSharedWithMe,
  listStarred,
  listTrash,
  searchDrive,
} from '../../api/drive';
import type { BrowseResult, FileRecord, FolderRecord, SharedWithMeEntry } from '../../api/records';
import type { RouteLoadRequest } from '../../app/screen';

export interface ListData {
  folders: FolderRecord[];
  files: FileRecord[];
  /** My files: the whole answer (search results have no folder and an empty breadcrumb). */
  browse?: BrowseResult;
  /** Shared with me: its entries. */
  entries?: SharedWithMeEntry[];
}

export function asListData(data: unknown): ListData | null {
  if (!data || typeof data !== 'object') return null;
  const value = data as Partial<ListData>;
  return Array.isArray(value.folders) && Array.isArray(value.files) ? (value as ListData) : null;
}

export async function loadMyFiles({ folderId, query }: RouteLoadRequest): Promise<ListData> {
  if (query !== '') {
    const found = await searchDrive(query);
    return { folders: found.folders, files: found.files, browse: { folder: null, breadcrumb: [], ...found } };
  }
  const browse = await browseFolder(folderId);
  return { folders: browse.folders, files: browse.files, browse };
}

export async function loadRecent(): Promise<ListData> {
  return { folders: [], files: await listRecent() };
}

export async function loadStarred(): Promise<ListData> {
  return { folders: [], files: await listStarred() };
}

/** Shared files and folders at the same time; folders that fail to load count as none. */
export async function loadShared(): Promise<ListData> {
  const [files, folders] = await Promise.all([listShared(), listSharedFolders().catch(() => [] as FolderRecord[])]);
  return { folders, files };
}

export async function loadSharedWithMe(): Promise<ListData> {
  const entries = await listSharedWithMe();
  return { folders: [], files: [], entries: Array.isArray(entries) ? entries : [] };
}

export async function loadTrash(): Promise<ListData> {
  const trash = await listTrash();
  return { folders: trash.folders, files: trash.files };
}
