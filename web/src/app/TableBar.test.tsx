// Refresh on the feature pages that show a list of their own reloads that list, against the service.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, settle } from '../../tests/fakeNative';
import { HAS_SERVICE, NO_SERVICE_REASON, newAccount, requestsWithToken } from '../../tests/service';
import { createMemoryStore, setTokenStore } from '../api/session';
import { checkSession } from '../api/sessionCheck';
import { fakeAccount, TestWindow } from './testing';

const PAGES: [string, string][] = [
  ['File requests', '/api/file-requests'],
  ['Signatures', '/api/signatures'],
  ['Memories', '/api/storage/memories'],
  ['Photos', '/api/storage/memories/photos'],
];

/** Every answer the page asked for, so that a test ends only once they have all landed. */
function trackAnswers(): Promise<unknown>[] {
  const realFetch = globalThis.fetch;
  const answers: Promise<unknown>[] = [];
  vi.spyOn(globalThis, 'fetch').mockImplementation((input, init) => {
    const reply = realFetch(input, init);
    answers.push(reply.then((r) => r.clone().text()).catch(() => undefined));
    return reply;
  });
  return answers;
}

describe.skipIf(!HAS_SERVICE)(`Refresh on feature pages${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  afterEach(() => vi.restoreAllMocks());

  it.each(PAGES)('%s: Refresh reloads the page list; no layout choice', async (label, path) => {
    const { token } = await newAccount();
    const answers = trackAnswers();
    installFakeNative();
    const account = fakeAccount(checkSession, { restoreToken: async () => setTokenStore(createMemoryStore(token)) });
    render(<TestWindow account={account} />);
    await act(async () => (await screen.findByRole('button', { name: label })).click());
    const loads = async () => (await requestsWithToken(token)).filter((r) => r.method === 'GET' && r.path === path).length;
    await waitFor(async () => expect(await loads()).toBe(1));
    expect(screen.queryByRole('button', { name: 'Grid view' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(async () => expect(await loads()).toBe(2));
    await act(async () => {
      await Promise.all(answers);
      await settle();
    });
  });
});
