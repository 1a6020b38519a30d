import { afterEach, describe, expect, it, vi } from 'vitest';
import { cancelSignatureRequest, createFileRequest, remindSigners, saveSignatureLayout, sendSignatureRequest } from './collect';

function replyWith(status: number, body: string | null) {
  const fetchMock = vi.fn(async () => new Response(body, { status }));
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

describe('signature calls whose reply body is not used', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['layout', () => saveSignatureLayout('s1', [], [])],
    ['send', () => sendSignatureRequest('s1')],
    ['remind', () => remindSigners('s1')],
    ['cancel', () => cancelSignatureRequest('s1')],
  ])('%s: an empty success reply is a success, a refusal carries the service’s message', async (_, call) => {
    replyWith(204, null);
    await expect(call()).resolves.toBeUndefined();
    replyWith(200, '');
    await expect(call()).resolves.toBeUndefined();
    replyWith(409, '{"message":"The request cannot do that now."}');
    await expect(call()).rejects.toThrow('The request cannot do that now.');
  });
});

describe('a new file request body', () => {
  afterEach(() => vi.unstubAllGlobals());
  it('keeps the key order and leaves absent values out', async () => {
    const fetchMock = replyWith(201, '{"id":"r1","url":"u","accepting":true,"uploadCount":0}');
    await createFileRequest({ maxFiles: 2, folderId: 'f1' });
    const request = (fetchMock.mock.calls[0] as unknown as [Request])[0];
    expect(await request.text()).toBe('{"folderId":"f1","maxFiles":2}');
  });
});
