import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative } from '../../../tests/fakeNative';
import { makeFolder, newAccount, uploadFile } from '../../../tests/seedAccount';
import { HAS_SERVICE, injectFault, NO_SERVICE_REASON, requestsWithToken } from '../../../tests/service';
import { saveMemoriesSettings } from '../../api/library';
import { createMemoryStore, setTokenStore } from '../../api/session';
import { checkSession } from '../../api/sessionCheck';
import { MainWindowContext, type MainWindowApi } from '../../app/context';
import { fakeAccount, TestWindow } from '../../app/testing';
import { screen as memoriesScreen } from './index';
import { MemoriesSettingsDialog } from './MemoriesSettingsDialog';

async function openRoute(token: string, label: string) {
  installFakeNative();
  const account = fakeAccount(checkSession, { restoreToken: async () => setTokenStore(createMemoryStore(token)) });
  render(<TestWindow screens={[memoriesScreen]} account={account} />);
  await act(async () => (await screen.findByRole('button', { name: label })).click());
}

const tiles = () => document.querySelectorAll('.mem-tile').length;

describe.skipIf(!HAS_SERVICE)(`memories and photos against the test service${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  let token = '';
  beforeEach(async () => {
    token = (await newAccount()).token;
    setTokenStore(createMemoryStore(token));
  });

  it('photos load page by page to the end, also past an empty first page that has a cursor', async () => {
    await Promise.all(Array.from({ length: 62 }, (_, i) => uploadFile(token, `p${i}.png`, 'image/png', 'png')));
    await injectFault({
      method: 'GET',
      path: '/api/storage/memories/photos',
      status: 200,
      contentType: 'application/json',
      body: '{"items":[],"nextCursor":{"ts":"2026-01-01T00:00:00.000Z","id":"none"}}',
      count: 1,
      token,
    });
    await openRoute(token, 'Photos');
    const more = await screen.findByRole('button', { name: 'Load more' });
    expect(screen.queryByText('No photos yet')).toBeNull();
    fireEvent.click(more);
    await waitFor(() => expect(tiles()).toBe(60));
    fireEvent.click(await screen.findByRole('button', { name: 'Load more' }));
    await waitFor(() => expect(tiles()).toBe(62));
    expect(screen.queryByRole('button', { name: 'Load more' })).toBeNull();
    const pages = (await requestsWithToken(token)).filter((r) => r.path === '/api/storage/memories/photos');
    expect(pages.map((r) => new URLSearchParams(r.query).get('cursorId'))).toEqual([null, 'none', expect.any(String)]);
    fireEvent.click(screen.getByRole('button', { name: 'p0.png' }));
    expect(await screen.findByRole('dialog', { name: 'Preview of p0.png' })).toBeTruthy();
  });

  it('a next page that could not be loaded says so where Load more was; Try again goes on from the same place', async () => {
    await Promise.all(Array.from({ length: 62 }, (_, i) => uploadFile(token, `p${i}.png`, 'image/png', 'png')));
    await openRoute(token, 'Photos');
    await waitFor(() => expect(tiles()).toBe(60));
    await injectFault({ method: 'GET', path: '/api/storage/memories/photos', status: 500, body: '{}', count: 1, token });
    fireEvent.click(screen.getByRole('button', { name: 'Load more' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Could not load your photos.');
    expect(screen.queryByRole('button', { name: 'Load more' })).toBeNull();
    expect(tiles()).toBe(60);
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(tiles()).toBe(62));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a folder hidden from memories keeps its photos out of the timeline, and Show again brings it back', async () => {
    const trip = await makeFolder(token, 'Trip');
    await uploadFile(token, 'beach.png', 'image/png', 'png', trip);
    await uploadFile(token, 'home.png', 'image/png', 'png');
    await saveMemoriesSettings({ excludedFolderIds: [trip] });
    await openRoute(token, 'Photos');
    expect(await screen.findByRole('button', { name: 'home.png' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'beach.png' })).toBeNull();

    render(
      <MainWindowContext.Provider value={{} as MainWindowApi}>
        <MemoriesSettingsDialog props={null} onClose={() => undefined} />
      </MainWindowContext.Provider>,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Show again' }));
    expect(await screen.findByText(/No folders are hidden/)).toBeTruthy();
  });

  it('memories settings: each change sends its one key and the reply is shown; clearing the date sends null', async () => {
    render(
      <MainWindowContext.Provider value={{} as MainWindowApi}>
        <MemoriesSettingsDialog props={null} onClose={() => undefined} />
      </MainWindowContext.Provider>,
    );
    const reminder = await screen.findByRole('button', { name: /Daily reminder/ });
    fireEvent.click(reminder);
    await waitFor(() => expect(reminder.getAttribute('aria-pressed')).toBe('true'));
    const date = screen.getByLabelText('Hide photos before') as HTMLInputElement;
    fireEvent.change(date, { target: { value: '2020-05-01' } });
    await waitFor(() => expect(date.value).toBe('2020-05-01'));
    fireEvent.change(date, { target: { value: '' } });
    await waitFor(() => expect(date.value).toBe(''));
    const puts = (await requestsWithToken(token)).filter((r) => r.method === 'PUT').map((r) => r.body);
    expect(puts).toEqual(['{"notify":true}', '{"hideBefore":"2020-05-01T00:00:00.000Z"}', '{"hideBefore":null}']);
  });

  it('an account with no old photos has no memories today', async () => {
    await openRoute(token, 'Memories');
    expect(await screen.findByText('No memories today')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Memories settings' })).toBeTruthy();
  });
});
