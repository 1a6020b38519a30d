// Browsing, the change feed, file and folder changes and the Trash.
import { apiRequest, expectOk, jsonRequest, parseReply, parseReplyOrFail, seg } from './client';
import type {
  BrowseResult,
  ChangesPage,
  FileRecord,
  FolderRecord,
  SearchResult,
  SharedWithMeEntry,
  StorageUsage,
  TrashListing,
} from './records';

export async function getUsage(): Promise<StorageUsage> {
  return parseReply(await apiRequest('/storage/usage'), 'Could not load usage.');
}

/** The top level when no folder is given. */
export async function browseFolder(folderId?: string | null): Promise<BrowseResult> {
  const query = folderId ? `?folderId=${encodeURIComponent(folderId)}` : '';
  const data = await parseReply<Partial<BrowseResult>>(await apiRequest(`/storage/browse${query}`), 'Could not browse.');
  return {
    folder: data?.folder ?? null,
    breadcrumb: data?.breadcrumb ?? [],
    folders: data?.folders ?? [],
    files: data?.files ?? [],
  };
}

export async function searchDrive(text: string): Promise<SearchResult> {
  const reply = await apiRequest(`/storage/search?q=${encodeURIComponent(text)}`);
  const data = await parseReply<Partial<SearchResult>>(reply, 'Search failed.');
  return { folders: data?.folders ?? [], files: data?.files ?? [] };
}

async function fileList(path: string, fallback: string): Promise<FileRecord[]> {
  const data = await parseReply<{ files?: FileRecord[] }>(await apiRequest(path), fallback);
  return data?.files ?? [];
}

export function listRecent(): Promise<FileRecord[]> {
  return fileList('/storage/recent', 'Could not load recent.');
}

export function listStarred(): Promise<FileRecord[]> {
  return fileList('/storage/starred', 'Could not load starred.');
}

export function listShared(): Promise<FileRecord[]> {
  return fileList('/storage/shared', 'Could not load shared.');
}

export async function listSharedFolders(): Promise<FolderRecord[]> {
  const reply = await apiRequest('/storage/shared-folders');
  const data = await parseReply<{ folders?: FolderRecord[] }>(reply, 'Could not load shared folders.');
  return data?.folders ?? [];
}

export async function listSharedWithMe(): Promise<SharedWithMeEntry[]> {
  return parseReply(await apiRequest('/storage/shared-with-me'), 'Could not load shared folders.');
}

export async function listTrash(): Promise<TrashListing> {
  const data = await parseReply<Partial<TrashListing>>(await apiRequest('/storage/trash'), 'Could not load trash.');
  return { files: data?.files ?? [], folders: data?.folders ?? [] };
}

/** The address of the file's content (for the in-window preview). */
export async function getDownloadUrl(fileId: string): Promise<string> {
  const reply = await apiRequest(`/storage/files/${seg(fileId)}/download-url`);
  const data = await parseReply<{ url: string }>(reply, 'Could not get download link.');
  return data.url;
}

/** One page of the change feed; since goes along only when a cursor is held. */
export async function fetchChanges(cursor: string | null, limit: number): Promise<ChangesPage> {
  const query = new URLSearchParams();
  if (cursor) query.set('since', cursor);
  query.set('limit', String(limit));
  return parseReply(await apiRequest(`/storage/changes?${query.toString()}`), 'Could not load changes.');
}

/** parentId is left out when creating at the top. */
export async function createFolder(name: string, parentId?: string | null): Promise<void> {
  const body = parentId ? { name, parentId } : { name };
  await parseReply(await apiRequest('/storage/folders', jsonRequest('POST', body)), 'Could not create folder.');
}

export async function renameFile(fileId: string, name: string): Promise<void> {
  const reply = await apiRequest(`/storage/files/${seg(fileId)}/rename`, jsonRequest('PATCH', { name }));
  await parseReply(reply, 'Could not rename.');
}

export async function renameFolder(folderId: string, name: string): Promise<void> {
  const reply = await apiRequest(`/storage/folders/${seg(folderId)}/rename`, jsonRequest('PATCH', { name }));
  await parseReply(reply, 'Could not rename folder.');
}

/** folderId null moves the file to the top. */
export async function moveFile(fileId: string, folderId: string | null): Promise<void> {
  const reply = await apiRequest(`/storage/files/${seg(fileId)}/move`, jsonRequest('PATCH', { folderId }));
  await parseReply(reply, 'Could not move.');
}

/** parentId null moves the folder to the top. */
export async function moveFolder(folderId: string, parentId: string | null): Promise<void> {
  const reply = await apiRequest(`/storage/folders/${seg(folderId)}/move`, jsonRequest('PATCH', { parentId }));
  await parseReply(reply, 'Could not move folder.');
}

export async function setStarred(fileId: string, starred: boolean): Promise<void> {
  const reply = await apiRequest(`/storage/files/${seg(fileId)}/star`, jsonRequest('PATCH', { starred }));
  await parseReply(reply, 'Could not update star.');
}

export async function copyFile(fileId: string): Promise<void> {
  const reply = await apiRequest(`/storage/files/${seg(fileId)}/copy`, jsonRequest('POST', {}));
  expectOk(reply, 'Could not copy this file.');
}

export async function trashFile(fileId: string): Promise<void> {
  expectOk(await apiRequest(`/storage/files/${seg(fileId)}`, { method: 'DELETE' }), 'Could not delete.');
}

export async function trashFolder(folderId: string): Promise<void> {
  expectOk(await apiRequest(`/storage/folders/${seg(folderId)}`, { method: 'DELETE' }), 'Could not delete folder.');
}

export async function restoreFile(fileId: string): Promise<void> {
  expectOk(await apiRequest(`/storage/files/${seg(fileId)}/restore`, { method: 'POST' }), 'Could not restore.');
}

export async function restoreFolder(folderId: string): Promise<void> {
  const reply = await apiRequest(`/storage/folders/${seg(folderId)}/restore`, { method: 'POST' });
  expectOk(reply, 'Could not restore folder.');
}

export async function deleteFileForever(fileId: string): Promise<void> {
  const reply = await apiRequest(`/storage/files/${seg(fileId)}/permanent`, { method: 'DELETE' });
  expectOk(reply, 'Could not delete this file.');
}

export async function deleteFolderForever(folderId: string): Promise<void> {
  const reply = await apiRequest(`/storage/folders/${seg(folderId)}/permanent`, { method: 'DELETE' });
  expectOk(reply, 'Could not delete this folder.');
}

export async function emptyTrash(): Promise<void> {
  expectOk(await apiRequest('/storage/trash/empty', { method: 'POST' }), 'Could not empty the Trash.');
}

/** Extracts into the open folder (an empty body at the top); answers how many files came out. */
export async function extractArchive(fileId: string, folderId: string | null): Promise<number> {
  const body = folderId ? { folderId } : {};
  const reply = await apiRequest(`/storage/files/${seg(fileId)}/extract`, jsonRequest('POST', body));
  const data = await parseReplyOrFail<{ count?: number }>(reply, 'Could not extract this archive.');
  return data?.count ?? 0;
}

/** name is the archive's name without ".zip"; folderId is left out at the top. */
export async function compressItems(ids: string[], name: string, folderId?: string | null): Promise<void> {
  const body = folderId ? { ids, name, folderId } : { ids, name };
  expectOk(await apiRequest('/storage/compress', jsonRequest('POST', body)), 'Could not compress the selection.');
}
