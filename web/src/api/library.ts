// Versions, storage clean-up and memories.
import { apiRequest, expectOk, jsonRequest, parseReplyOrFail, seg } from './client';
import type {
  DuplicateReport,
  FileRecord,
  MemoriesSettings,
  MemoryGroup,
  PhotoCursor,
  PhotoPage,
  StorageBreakdown,
  VersionList,
} from './records';

export async function listVersions(fileId: string): Promise<VersionList> {
  const reply = await apiRequest(`/storage/files/${seg(fileId)}/versions`);
  return parseReplyOrFail(reply, 'Could not load version history.');
}

export async function restoreVersion(fileId: string, versionId: string): Promise<void> {
  const path = `/storage/files/${seg(fileId)}/versions/${seg(versionId)}/restore`;
  expectOk(await apiRequest(path, { method: 'POST' }), 'Could not restore that version.');
}

export async function deleteVersion(fileId: string, versionId: string): Promise<void> {
  const path = `/storage/files/${seg(fileId)}/versions/${seg(versionId)}`;
  expectOk(await apiRequest(path, { method: 'DELETE' }), 'Could not delete that version.');
}

/** Answers the URL alone. */
export async function getVersionDownloadUrl(fileId: string, versionId: string): Promise<string> {
  const path = `/storage/files/${seg(fileId)}/versions/${seg(versionId)}/download-url`;
  const data = await parseReplyOrFail<{ url: string }>(await apiRequest(path), 'Could not prepare that version for download.');
  return data.url;
}

export async function getBreakdown(): Promise<StorageBreakdown> {
  return parseReplyOrFail(await apiRequest('/storage/breakdown'), 'Could not load the storage breakdown.');
}

export type BiggestFile = Pick<FileRecord, 'id' | 'name' | 'size' | 'folderId'>;

export async function listBiggestFiles(): Promise<BiggestFile[]> {
  const reply = await apiRequest('/storage/biggest?limit=50');
  const data = await parseReplyOrFail<{ files?: BiggestFile[] }>(reply, 'Could not load the largest files.');
  return data?.files ?? [];
}

export async function findDuplicates(): Promise<DuplicateReport> {
  return parseReplyOrFail(await apiRequest('/storage/duplicates'), 'Could not find duplicates.');
}

/** Moves the given files to the Trash. */
export async function reclaimDuplicates(ids: string[]): Promise<void> {
  const reply = await apiRequest('/storage/duplicates/reclaim', jsonRequest('POST', { ids }));
  await parseReplyOrFail(reply, 'Could not reclaim space.');
}

export async function listMemories(): Promise<MemoryGroup[]> {
  return parseReplyOrFail(await apiRequest('/storage/memories'), 'Could not load your memories.');
}

export async function listMemoryPhotos(cursor?: PhotoCursor | null): Promise<PhotoPage> {
  const query = cursor
    ? `?cursorTs=${encodeURIComponent(String(cursor.ts))}&cursorId=${encodeURIComponent(cursor.id)}`
    : '';
  return parseReplyOrFail(await apiRequest(`/storage/memories/photos${query}`), 'Could not load your photos.');
}

export async function getMemoriesSettings(): Promise<MemoriesSettings> {
  return parseReplyOrFail(await apiRequest('/storage/memories/settings'), 'Could not load your Memories settings.');
}

/** The body holds the changed key(s) only; answers the settings as saved. */
export async function saveMemoriesSettings(change: Partial<MemoriesSettings>): Promise<MemoriesSettings> {
  const reply = await apiRequest('/storage/memories/settings', jsonRequest('PUT', change));
  return parseReplyOrFail(reply, 'Could not save your Memories settings.');
}
