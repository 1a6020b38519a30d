// File requests (upload links into a folder) and signature requests on PDFs.
import { apiRequest, expectOk, jsonRequest, parseReply, readApiError, seg } from './client';

export interface NewFileRequest {
  folderId: string;
  title?: string;
  expiresAt?: string;
  maxFiles?: number;
}

export interface FileRequest {
  id: string;
  url: string;
  title?: string | null;
  folderName?: string | null;
  accepting: boolean;
  uploadCount: number;
}

export async function createFileRequest(body: NewFileRequest): Promise<FileRequest> {
  const { folderId, title, expiresAt, maxFiles } = body;
  const reply = await apiRequest('/file-requests', jsonRequest('POST', { folderId, title, expiresAt, maxFiles }));
  return parseReply(reply, 'Could not create the file request.');
}

export async function listFileRequests(): Promise<FileRequest[]> {
  return parseReply(await apiRequest('/file-requests'), 'Could not load your file requests.');
}

export async function revokeFileRequest(id: string): Promise<void> {
  expectOk(await apiRequest(`/file-requests/${seg(id)}`, { method: 'DELETE' }), 'Could not revoke the request.');
}

export type SignatureStatus = 'DRAFT' | 'SENT' | 'COMPLETED' | 'DECLINED' | 'CANCELLED' | 'EXPIRED';

export interface SignatureRecipient {
  id: string;
  email: string;
  name?: string | null;
  status: string;
  signedAt?: string | null;
}

export interface SignatureRequest {
  id: string;
  title: string;
  status: SignatureStatus | string;
  signed?: number;
  signers?: number;
  createdAt?: string;
  sentAt?: string | null;
  completedAt?: string | null;
  message?: string | null;
  recipients?: SignatureRecipient[];
}

export interface SignatureEntitlement {
  isPro: boolean;
  freeRemaining: number;
  freeAllowance: number;
  balance: number;
  envelopeCost: number;
}

export interface SignatureField {
  recipientIndex: number;
  type: 'SIGNATURE';
  page: 0;
  x: number;
  y: number;
  w: number;
  h: number;
  required: true;
}

export interface LayoutRecipient {
  email: string;
  name?: string;
  order: number;
}

export interface NewSignatureRequest {
  title: string;
  fileId: string;
  message?: string;
  ordered: boolean;
  requireOtp: boolean;
}

/**
 * A success whose body the page does not use: an empty or non-JSON 2xx body still means the service
 * did it, so it is not read as a failure.
 */
async function expectDone(reply: Response, fallback: string): Promise<void> {
  if (!reply.ok) throw new Error(await readApiError(reply, fallback));
}

export async function listSignatureRequests(): Promise<SignatureRequest[]> {
  return parseReply(await apiRequest('/signatures'), 'Could not load your signature requests.');
}

export async function getSignatureRequest(id: string): Promise<SignatureRequest> {
  return parseReply(await apiRequest(`/signatures/${seg(id)}`), 'Could not load the request.');
}

export async function getSignatureEntitlement(): Promise<SignatureEntitlement> {
  return parseReply(await apiRequest('/signatures/entitlement'), 'Could not load your allowance.');
}

/** Answers the new request's id. */
export async function createSignatureRequest(body: NewSignatureRequest): Promise<string> {
  const { title, fileId, message, ordered, requireOtp } = body;
  const reply = await apiRequest('/signatures', jsonRequest('POST', { title, fileId, message, ordered, requireOtp }));
  const data = await parseReply<{ id?: unknown }>(reply, 'Could not start the request.');
  if (!data || typeof data.id !== 'string' || data.id === '') throw new Error('Could not start the request.');
  return data.id;
}

export async function saveSignatureLayout(id: string, recipients: LayoutRecipient[], fields: SignatureField[]): Promise<void> {
  const reply = await apiRequest(`/signatures/${seg(id)}/layout`, jsonRequest('PUT', { recipients, fields }));
  await expectDone(reply, 'Could not save the recipients.');
}

export async function sendSignatureRequest(id: string): Promise<void> {
  await expectDone(await apiRequest(`/signatures/${seg(id)}/send`, { method: 'POST' }), 'Could not send the request.');
}

export async function remindSigners(id: string): Promise<void> {
  await expectDone(await apiRequest(`/signatures/${seg(id)}/remind`, { method: 'POST' }), 'Could not send a reminder.');
}

export async function cancelSignatureRequest(id: string): Promise<void> {
  await expectDone(await apiRequest(`/signatures/${seg(id)}/cancel`, { method: 'POST' }), 'Could not cancel the request.');
}

/** Answers the signed PDF's address. */
export async function getSignedDocument(id: string): Promise<string> {
  const data = await parseReply<{ url?: unknown }>(
    await apiRequest(`/signatures/${seg(id)}/signed`),
    'The signed document is not ready yet.',
  );
  if (!data || typeof data.url !== 'string') throw new Error('The signed document is not ready yet.');
  return data.url;
}
