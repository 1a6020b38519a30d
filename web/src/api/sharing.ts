// Links and folder members.
import { apiRequest, expectOk, jsonRequest, parseReply, seg, type RequestOptions } from './client';
import type { FolderMember, ShareLink, ShareSettings } from './records';

/** With settings: a JSON body in this key order. Without: no body and no Content-Type. */
function shareRequest(settings?: ShareSettings): RequestOptions {
  if (!settings) return { method: 'POST' };
  const { expiresInDays, password, removePassword } = settings;
  return jsonRequest('POST', { expiresInDays, password, removePassword });
}

/** Without settings the service answers the current link. */
export async function shareFile(fileId: string, settings?: ShareSettings): Promise<ShareLink> {
  const reply = await apiRequest(`/storage/files/${seg(fileId)}/share`, shareRequest(settings));
  return parseReply(reply, 'Could not create a link.');
}

export async function shareFolder(folderId: string, settings?: ShareSettings): Promise<ShareLink> {
  const reply = await apiRequest(`/storage/folders/${seg(folderId)}/share`, shareRequest(settings));
  return parseReply(reply, 'Could not create a link.');
}

export async function unshareFile(fileId: string): Promise<void> {
  expectOk(await apiRequest(`/storage/files/${seg(fileId)}/share`, { method: 'DELETE' }), 'Could not stop sharing.');
}

export async function unshareFolder(folderId: string): Promise<void> {
  const reply = await apiRequest(`/storage/folders/${seg(folderId)}/share`, { method: 'DELETE' });
  expectOk(reply, 'Could not stop sharing.');
}

export async function listMembers(folderId: string): Promise<FolderMember[]> {
  return parseReply(await apiRequest(`/storage/folders/${seg(folderId)}/members`), 'Could not load the people list.');
}

export async function addMember(folderId: string, email: string, role = 'VIEWER'): Promise<void> {
  const reply = await apiRequest(`/storage/folders/${seg(folderId)}/members`, jsonRequest('POST', { email, role }));
  await parseReply(reply, 'Could not add that person.');
}

export async function changeMemberRole(folderId: string, accountId: string, role: string): Promise<void> {
  const path = `/storage/folders/${seg(folderId)}/members/${seg(accountId)}`;
  await parseReply(await apiRequest(path, jsonRequest('PATCH', { role })), 'Could not update the role.');
}

export async function removeMember(folderId: string, accountId: string): Promise<void> {
  const path = `/storage/folders/${seg(folderId)}/members/${seg(accountId)}`;
  expectOk(await apiRequest(path, { method: 'DELETE' }), 'Could not update access.');
}

export async function cancelInvite(folderId: string, inviteId: string): Promise<void> {
  const path = `/storage/folders/${seg(folderId)}/invites/${seg(inviteId)}`;
  expectOk(await apiRequest(path, { method: 'DELETE' }), 'Could not cancel the invite.');
}
