// Refresh on the feature pages that show a list of their own reloads that list, against the service.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeNative } from '../../tests/fakeNative';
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

describe.skipIf(!HAS_SERVICE)(`Refresh on feature pages${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  it.each(PAGES)('%s: Refresh reloads the page list; no layout choice', async (label, path) => {
    const { token } = await newAccount();
    installFakeNative();
    const account = fakeAccount(checkSession, { restoreToken: async () => setTokenStore(createMemoryStore(token)) });
    render(<TestWindow account={account} />);
    await act(async () => (await screen.findByRole('button', { name: label })).click());
    const loads = async () => (await requestsWithToken(token)).filter((r) => r.method === 'GET' && r.path === path).length;
    await waitFor(async () => expect(await loads()).toBe(1));
    expect(screen.queryByRole('button', { name: 'Grid view' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(async () => expect(await loads()).toBe(2));
  });
});
