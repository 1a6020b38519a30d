// Helpers for tests against the local test service: accounts of their own, the request log, faults.
import { inject } from 'vitest';

export const SERVICE_URL = inject('serviceUrl');
export const HAS_SERVICE = SERVICE_URL !== '';
export const NO_SERVICE_REASON = 'KWD_TEST_SERVICE is not set (run through ctest)';

export interface LoggedRequest {
  method: string;
  path: string;
  query: string;
  target: string;
  headers: [string, string][];
  body: string | null;
}

export function header(request: LoggedRequest, name: string): string | undefined {
  return request.headers.find(([key]) => key === name.toLowerCase())?.[1];
}

let counter = 0;

/** A fresh verified account; every test uses its own, so parallel tests never share log entries. */
export async function newAccount(): Promise<{ token: string; userId: string; rootFolderId: string }> {
  counter += 1;
  const token = `page-${process.pid}-${Date.now()}-${counter}-${Math.random().toString(36).slice(2)}`;
  const reply = await fetch(`${SERVICE_URL}/__admin/accounts`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ token, verified: true }),
  });
  if (!reply.ok) throw new Error(`could not create an account: ${reply.status}`);
  return reply.json();
}

export async function requestLog(): Promise<LoggedRequest[]> {
  const reply = await fetch(`${SERVICE_URL}/__admin/requests`);
  return (await reply.json()) as LoggedRequest[];
}

/** API requests sent with this token, in order (preflights left out). */
export async function requestsWithToken(token: string): Promise<LoggedRequest[]> {
  const log = await requestLog();
  return log.filter((r) => r.method !== 'OPTIONS' && header(r, 'authorization') === `Bearer ${token}`);
}

export interface FaultSpec {
  method?: string;
  path: string;
  match?: 'exact' | 'prefix' | 'regex';
  count?: number;
  status?: number;
  body?: string;
  contentType?: string;
  close?: boolean;
  /** Serve the request, then break its reply off after this many body bytes. */
  cutAfter?: number;
  /** Wait this long, then serve the request normally. */
  delayMs?: number;
  /** Another device changes this file's content (to `content`) as the request arrives, then it is served. */
  editFile?: string;
  content?: string;
  /** Only requests sent with this bearer token meet the fault. */
  token?: string;
}

export async function injectFault(fault: FaultSpec): Promise<void> {
  const reply = await fetch(`${SERVICE_URL}/__admin/faults`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(fault),
  });
  if (!reply.ok) throw new Error(`could not inject a fault: ${reply.status}`);
}

/** A unique text to tell requests without a token apart. */
export function unique(prefix: string): string {
  counter += 1;
  return `${prefix}-${process.pid}-${counter}-${Math.random().toString(36).slice(2, 8)}`;
}

async function adminPost<T>(path: string, body: object): Promise<T> {
  const reply = await fetch(`${SERVICE_URL}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!reply.ok) throw new Error(`${path} answered ${reply.status}`);
  return (await reply.json()) as T;
}

/** Stores a file in the account (folderId null or absent: the top); answers its id. */
export async function seedFile(
  token: string,
  file: { name: string; content?: string; folderId?: string | null; mimeType?: string },
): Promise<string> {
  const { id } = await adminPost<{ id: string }>('/__admin/files', {
    token,
    name: file.name,
    content: file.content ?? '',
    folderId: file.folderId ?? '',
    mimeType: file.mimeType ?? 'application/octet-stream',
  });
  return id;
}

/** Keeps an earlier version of a file; answers the version id. */
export async function seedVersion(fileId: string, content: string, label = ''): Promise<string> {
  const { id } = await adminPost<{ id: string }>('/__admin/versions', { fileId, content, label });
  return id;
}

/** Makes the service refuse the token from now on (401); the account keeps its data. */
export async function revokeToken(token: string): Promise<void> {
  const reply = await fetch(`${SERVICE_URL}/__admin/revoke`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ token }),
  });
  if (!reply.ok) throw new Error(`could not revoke a token: ${reply.status}`);
}

/** A fresh account that signs in with this e-mail and password, asking for the code when given one. */
export async function newSignInAccount(
  password: string,
  secondFactor = '',
): Promise<{ token: string; email: string }> {
  counter += 1;
  const token = unique('signin');
  const email = `${token}@people.korvane.test`;
  const reply = await fetch(`${SERVICE_URL}/__admin/accounts`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ token, verified: true, email, password, secondFactor }),
  });
  if (!reply.ok) throw new Error(`could not create an account: ${reply.status}`);
  return { token, email };
}

/** Stores a file at the account's top level through the upload API; answers its id. */
export async function uploadFile(token: string, name: string, content: string): Promise<string> {
  const api = (path: string, body: object) =>
    fetch(`${SERVICE_URL}/api${path}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify(body),
    });
  const size = new TextEncoder().encode(content).length;
  const slot = (await (await api('/storage/upload-url', { folderId: null, mimeType: 'text/plain', name, size })).json()) as {
    key: string;
    url: string;
  };
  const put = await fetch(slot.url, { method: 'PUT', body: content });
  if (!put.ok) throw new Error(`could not store ${name}: ${put.status}`);
  const file = (await (await api('/storage/confirm', { folderId: null, key: slot.key, name })).json()) as { id: string };
  return file.id;
}
