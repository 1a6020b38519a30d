// A fresh account on the test service with files uploaded through the real routes, for feature tests.
import { newAccount, SERVICE_URL } from './service';

export async function serviceCall<T>(token: string, method: string, path: string, body?: object): Promise<T> {
  const reply = await fetch(`${SERVICE_URL}/api${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body ? JSON.stringify(body) : undefined,
  });
  if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status}`);
  return (await reply.json()) as T;
}

export async function uploadFile(token: string, name: string, mimeType: string, content: string, folderId?: string): Promise<string> {
  const { key, url } = await serviceCall<{ key: string; url: string }>(token, 'POST', '/storage/upload-url', {
    name,
    size: content.length,
    mimeType,
    folderId,
  });
  const put = await fetch(url, { method: 'PUT', body: content });
  if (!put.ok) throw new Error(`upload of ${name}: ${put.status}`);
  return (await serviceCall<{ id: string }>(token, 'POST', '/storage/confirm', { key, name, folderId })).id;
}

export async function makeFolder(token: string, name: string, parentId?: string): Promise<string> {
  return (await serviceCall<{ id: string }>(token, 'POST', '/storage/folders', parentId ? { name, parentId } : { name })).id;
}

export async function adminPost(path: string, body: object): Promise<unknown> {
  const reply = await fetch(`${SERVICE_URL}/__admin/${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!reply.ok) throw new Error(`admin ${path}: ${reply.status}`);
  return reply.json();
}

export { newAccount };
