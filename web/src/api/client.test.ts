import { createServer } from 'node:net';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HAS_SERVICE, NO_SERVICE_REASON, SERVICE_URL, header, injectFault, newAccount, requestLog, requestsWithToken, unique } from '../../tests/service';
import { onFault } from '../faults';
import { nextTask } from '../nextTask';
import { createMemoryStore } from './session';
import {
  API_BASE,
  apiRequest,
  errorText,
  expectOk,
  fetchOrOffline,
  isNetworkFailure,
  jsonRequest,
  OFFLINE_SENTENCE,
  OfflineError,
  PARSE_APART_FROM,
  parseReply,
  parseReplyOrFail,
  readApiError,
  seg,
  UNREACHABLE_TEXT,
  WEB_VIEW_OFFLINE_TEXT,
} from './client';
import { setTokenStore, storeToken } from './session';

vi.mock('../nextTask', () => ({ nextTask: vi.fn(() => Promise.resolve()) }));

beforeEach(() => setTokenStore(createMemoryStore()));
afterEach(() => vi.restoreAllMocks());

const reply = (status: number, body: string) => new Response(body, { status });

describe('jsonRequest', () => {
  it('writes compact JSON in the caller\'s key order, leaving out absent keys and keeping null', () => {
    const options = jsonRequest('PATCH', { name: 'a', parentId: undefined, folderId: null, ids: ['x'] });
    expect(options).toEqual({
      method: 'PATCH',
      headers: { 'Content-Type': 'application/json' },
      body: '{"name":"a","folderId":null,"ids":["x"]}',
    });
  });
});

describe('seg', () => {
  it.each([
    ['f_01HZX9', 'f_01HZX9'],
    ['3f1c-22aa', '3f1c-22aa'],
    ['a/b', 'a%2Fb'],
    ['../x', '..%2Fx'],
    ['q?x#y', 'q%3Fx%23y'],
    ['sp ace', 'sp%20ace'],
  ])('%j -> %j', (id, segment) => {
    expect(seg(id)).toBe(segment);
  });
});

describe('readApiError and the reply checks', () => {
  it.each([
    ['{"message":"Name taken"}', 'Name taken'],
    ['{"message":["First","Second"]}', 'First'],
    ['{"message":[]}', 'fallback'],
    ['{"error":"x"}', 'fallback'],
    ['<html>Bad gateway</html>', 'fallback'],
    ['', 'fallback'],
    ['"text"', 'fallback'],
  ])('%j -> %j', async (body, text) => {
    await expect(readApiError(reply(400, body), 'fallback')).resolves.toBe(text);
  });

  it('parseReply answers the JSON of an ok reply and fails with the parser\'s error otherwise', async () => {
    await expect(parseReply(reply(200, '{"a":1}'), 'x')).resolves.toEqual({ a: 1 });
    const failure = await parseReply(reply(200, '<html>'), 'x').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SyntaxError);
    await expect(parseReply(reply(409, '{"message":"Exists"}'), 'x')).rejects.toThrow('Exists');
  });

  it.each([
    ['a short body, parsed where it was read', 10, 0],
    ['a long body (a big folder listing), parsed in the next task', PARSE_APART_FROM, 1],
  ])('%s', async (_, padding, tasks) => {
    vi.mocked(nextTask).mockClear();
    const body = `{"pad":"${'x'.repeat(padding)}"}`;
    await expect(parseReply(reply(200, body), 'x')).resolves.toEqual({ pad: 'x'.repeat(padding) });
    await expect(parseReplyOrFail(reply(200, body), 'x')).resolves.toEqual({ pad: 'x'.repeat(padding) });
    expect(vi.mocked(nextTask)).toHaveBeenCalledTimes(2 * tasks);
    // Broken either way: the parser's error, as before.
    const failure = await parseReply(reply(200, body.slice(0, -1)), 'x').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SyntaxError);
  });

  it('parseReplyOrFail and expectOk fail with their fixed text without reading the body', async () => {
    const failed = reply(403, '{"message":"Forbidden by policy"}');
    await expect(parseReplyOrFail(failed, 'Could not load your two-factor status.')).rejects.toThrow(
      'Could not load your two-factor status.',
    );
    expect(failed.bodyUsed).toBe(false);
    const failedO = reply(500, '{"message":"no"}');
    expect(() => expectOk(failedO, 'Could not delete.')).toThrow('Could not delete.');
    expect(failedO.bodyUsed).toBe(false);
    const ok = reply(200, '');
    expect(() => expectOk(ok, 'x')).not.toThrow();
    expect(ok.bodyUsed).toBe(false);
  });
});

describe('errorText', () => {
  it.each<[string, unknown, string]>([
    ['offline error', new OfflineError(UNREACHABLE_TEXT), UNREACHABLE_TEXT],
    ['web view fetch failure', new TypeError('Failed to fetch'), OFFLINE_SENTENCE],
    ['WebKit fetch failure', new TypeError('Load failed'), OFFLINE_SENTENCE],
    ['Firefox network error', new Error('NetworkError when attempting to fetch resource.'), OFFLINE_SENTENCE],
    ['HTTP client text', new Error('error sending request for url (https://api)'), OFFLINE_SENTENCE],
    ['service message', new Error('That name is taken.'), 'That name is taken.'],
    ['parser error', new SyntaxError('Unexpected token < in JSON'), 'Unexpected token < in JSON'],
    ['empty message', new Error(''), 'Could not rename.'],
    ['native rejection text', 'invalid url', 'Could not rename.'],
    ['nothing', undefined, 'Could not rename.'],
  ])('%s', (_name, failure, text) => {
    expect(errorText(failure, 'Could not rename.')).toBe(text);
  });

  it('reports a programming error to the error boundary instead of blaming the connection', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const seen: Error[] = [];
    const stop = onFault((e) => seen.push(e));
    const bug = new TypeError("Cannot read properties of undefined (reading 'id')");
    expect(errorText(bug, 'Could not move.')).toBe('Could not move.');
    expect(isNetworkFailure(bug)).toBe(false);
    expect(seen).toEqual([bug]);
    expect(errorText(new TypeError('Failed to fetch'), 'x')).toBe(OFFLINE_SENTENCE);
    expect(seen).toHaveLength(1);
    stop();
  });
});

async function closedPort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as { port: number }).port;
  await new Promise((resolve) => server.close(resolve));
  return port;
}

describe('fetchOrOffline', () => {
  it('fails with the unreachable text when nothing answers, and the offline text when the web view is offline', async () => {
    const url = `http://127.0.0.1:${await closedPort()}/api/storage/usage`;
    const first = await fetchOrOffline(url).catch((e: unknown) => e);
    expect(first).toBeInstanceOf(OfflineError);
    expect((first as Error).name).toBe('OfflineError');
    expect((first as Error).message).toBe(UNREACHABLE_TEXT);
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    await expect(fetchOrOffline(url)).rejects.toThrow(WEB_VIEW_OFFLINE_TEXT);
  });

  it('lets a request that cannot even be built surface as a programming error', async () => {
    const badUrl = await fetchOrOffline('not a url').catch((e: unknown) => e);
    expect(badUrl).toBeInstanceOf(TypeError);
    expect(badUrl).not.toBeInstanceOf(OfflineError);
    const bodyOnGet = await fetchOrOffline(`${API_BASE}/x`, { method: 'GET', body: 'x' }).catch((e: unknown) => e);
    expect(bodyOnGet).toBeInstanceOf(TypeError);
  });
});

describe.skipIf(!HAS_SERVICE)(`apiRequest against the test service${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  it('uses the API base the shell injected', () => {
    expect(API_BASE).toBe(`${SERVICE_URL}/api`);
  });

  it('carries the bearer token only while one is held, and keeps the caller\'s headers', async () => {
    const account = await newAccount();
    storeToken(account.token);
    const path = `/storage/files/${unique('hdr')}/versions`;
    await apiRequest(path, { headers: { 'X-Extra': 'yes' } });
    const [sent] = await requestsWithToken(account.token);
    expect(sent?.method).toBe('GET');
    expect(sent?.target).toBe(`/api${path}`);
    expect(sent && header(sent, 'x-extra')).toBe('yes');
    expect(sent?.body).toBe('');

    setTokenStore(createMemoryStore());
    const anonymousPath = `/storage/files/${unique('anon')}/versions`;
    await apiRequest(anonymousPath);
    const unsigned = (await requestLog()).find((r) => r.target === `/api${anonymousPath}`);
    expect(unsigned).toBeDefined();
    expect(unsigned && header(unsigned, 'authorization')).toBeUndefined();
  });

  it('turns a dropped connection into the unreachable text', async () => {
    const id = unique('drop');
    await injectFault({ path: `/api/storage/files/${id}/download-url`, close: true });
    const failure = await apiRequest(`/storage/files/${id}/download-url`).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(OfflineError);
    expect((failure as Error).message).toBe(UNREACHABLE_TEXT);
  });
});
