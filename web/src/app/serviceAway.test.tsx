// Every list and page of the window that loads from the service, when its load fails: the failure
// is said in place of the content (not as an empty list, not only in a passing toast), and Try again
// loads it, in the real window against the test service.
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative } from '../../tests/fakeNative';
import { HAS_SERVICE, injectFault, newAccount, NO_SERVICE_REASON } from '../../tests/service';
import { createMemoryStore, setTokenStore } from '../api/session';
import { checkSession } from '../api/sessionCheck';
import { fakeAccount, TestWindow } from './testing';

const PAGES = [
  { place: 'Recent', path: '/api/storage/recent', failure: 'Could not load recent.', loaded: 'Nothing opened yet' },
  { place: 'Shared with me', path: '/api/storage/shared-with-me', failure: 'Could not load shared folders.', loaded: 'Nothing shared with you' },
  { place: 'Trash', path: '/api/storage/trash', failure: 'Could not load trash.', loaded: 'Trash is empty' },
  { place: 'Photos', path: '/api/storage/memories/photos', failure: 'Could not load your photos.', loaded: 'No photos yet' },
  { place: 'Memories', path: '/api/storage/memories', failure: 'Could not load your memories.', loaded: 'No memories today' },
  { place: 'Signatures', path: '/api/signatures', failure: 'Could not load your signature requests.', loaded: 'No signature requests yet' },
  { place: 'File requests', path: '/api/file-requests', failure: 'Could not load your file requests.', loaded: 'No file requests yet' },
];

describe.skipIf(!HAS_SERVICE)(`lists and pages that could not be loaded${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  let token = '';
  beforeEach(async () => {
    token = (await newAccount()).token;
  });

  it.each(PAGES)('$place says so in place of its content, and Try again loads it', async ({ place, path, failure, loaded }) => {
    installFakeNative();
    const account = fakeAccount(checkSession, { restoreToken: async () => setTokenStore(createMemoryStore(token)) });
    render(<TestWindow account={account} />);
    const nav = await screen.findByRole('navigation', { name: 'Places' });
    await injectFault({ method: 'GET', path, token, count: 1, status: 500, body: '{}' });
    await act(async () => within(nav).getByRole('button', { name: place }).click());
    const main = screen.getByRole('main');
    await waitFor(() => expect(within(main).getByRole('alert').textContent).toBe(failure));
    expect(within(main).queryByText(loaded)).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('');
    await userEvent.click(within(main).getByRole('button', { name: 'Try again' }));
    expect(await within(main).findByText(loaded)).toBeTruthy();
    expect(within(main).queryByRole('alert')).toBeNull();
  });

  // Dialogs and settings sections that load what they show: no "Loading…" left beside the failure.
  it.each([
    { open: ['Settings'], path: '/api/auth/mfa/status', failure: 'Could not load your two-factor status.' },
    { open: ['Settings'], path: '/api/ingest/alias', failure: 'Could not load your email-in address.' },
    { open: ['Memories', 'Memories settings'], path: '/api/storage/memories/settings', failure: 'Could not load your Memories settings.' },
  ])('$failure: said in its place, and Try again loads it', async ({ open, path, failure }) => {
    installFakeNative();
    const account = fakeAccount(checkSession, { restoreToken: async () => setTokenStore(createMemoryStore(token)) });
    render(<TestWindow account={account} />);
    await screen.findByRole('navigation', { name: 'Places' });
    await injectFault({ method: 'GET', path, token, count: 1, status: 500, body: '{}' });
    for (const name of open) await userEvent.click(await screen.findByRole('button', { name }));
    const dialog = await screen.findByRole('dialog');
    const line = await within(dialog).findByText(failure);
    expect(line.getAttribute('role')).toBe('alert');
    expect(within(dialog).queryByText('Loading…')).toBeNull();
    await userEvent.click(within(line.parentElement as HTMLElement).getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(within(dialog).queryByText(failure)).toBeNull());
    expect(within(dialog).queryByText('Loading…')).toBeNull();
  });
});
