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
import { nextTask } from '../../nextTask';

export interface ListData {
  folders: FolderRecord[];
  files: FileRecord[];
  /** My files: the whole answer (search results have no folder and an empty breadcrumb). */
  browse?: BrowseResult;
  /** Shared with me: its entries. */
  entries?: SharedWithMeEntry[];
}

function isItem(value: unknown): value is { id: string; name: string } {
  if (!value || typeof value !== 'object') return false;
  const item = value as { id?: unknown; name?: unknown };
  return typeof item.id === 'string' && typeof item.name === 'string';
}

/** Folders of a reply: entries without an id and a name are left out. */
export function cleanFolders(value: unknown): FolderRecord[] {
  return Array.isArray(value) ? (value.filter(isItem) as FolderRecord[]) : [];
}

/** Files of a reply: entries without an id and a name are left out; a size that is no number is 0. */
export function cleanFiles(value: unknown): FileRecord[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isItem).map((file) => {
    const size = (file as { size?: unknown }).size;
    return typeof size === 'number' && Number.isFinite(size) && size >= 0 ? (file as FileRecord) : { ...(file as FileRecord), size: 0 };
  });
}

function listData(folders: unknown, files: unknown, extra: Partial<ListData> = {}): ListData {
  return { folders: cleanFolders(folders), files: cleanFiles(files), ...extra };
}

/**
 * The answer of a list request, in a task after the one that parsed it: a long list's parse takes a
 * frame of its own, and what is done with the list takes the next ones.
 */
async function parsed<T>(reply: Promise<T>): Promise<T> {
  const value = await reply;
  await nextTask();
  return value;
}

export function asListData(data: unknown): ListData | null {
  if (!data || typeof data !== 'object') return null;
  const value = data as Partial<ListData>;
  return Array.isArray(value.folders) && Array.isArray(value.files) ? (value as ListData) : null;
}

export async function loadMyFiles({ folderId, query }: RouteLoadRequest): Promise<ListData> {
  if (query !== '') {
    const found = await parsed(searchDrive(query));
    const data = listData(found.folders, found.files);
    return { ...data, browse: { folder: null, breadcrumb: [], folders: data.folders, files: data.files } };
  }
  const browse = await parsed(browseFolder(folderId));
  return listData(browse.folders, browse.files, { browse });
}

export async function loadRecent(): Promise<ListData> {
  return listData([], await listRecent());
}

export async function loadStarred(): Promise<ListData> {
  return listData([], await parsed(listStarred()));
}

/** Shared files and folders at the same time; folders that fail to load count as none. */
export async function loadShared(): Promise<ListData> {
  const [files, folders] = await parsed(Promise.all([listShared(), listSharedFolders().catch(() => [] as FolderRecord[])]));
  return listData(folders, files);
}

export async function loadSharedWithMe(): Promise<ListData> {
  const entries = await listSharedWithMe();
  const valid = Array.isArray(entries)
    ? entries.filter((e): e is SharedWithMeEntry => !!e && typeof e === 'object' && typeof e.folderId === 'string' && typeof e.name === 'string')
    : [];
  return listData([], [], { entries: valid });
}

export async function loadTrash(): Promise<ListData> {
  const trash = await parsed(listTrash());
  return listData(trash.folders, trash.files);
}
