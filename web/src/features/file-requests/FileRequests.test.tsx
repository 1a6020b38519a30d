import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative } from '../../../tests/fakeNative';
import { makeFolder, newAccount, serviceCall } from '../../../tests/seedAccount';
import { HAS_SERVICE, injectFault, NO_SERVICE_REASON, requestsWithToken } from '../../../tests/service';
import { createMemoryStore, setTokenStore } from '../../api/session';
import { checkSession } from '../../api/sessionCheck';
import { MainWindowContext, type MainWindowApi } from '../../app/context';
import { fakeAccount, TestWindow } from '../../app/testing';
import { FileRequestDialog } from './FileRequestDialog';
import { screen as requestsScreen } from './index';

async function openPage(token: string) {
  installFakeNative();
  const account = fakeAccount(checkSession, { restoreToken: async () => setTokenStore(createMemoryStore(token)) });
  render(<TestWindow screens={[requestsScreen]} account={account} />);
  await act(async () => (await screen.findByRole('button', { name: 'File requests' })).click());
}

describe.skipIf(!HAS_SERVICE)(`file requests against the test service${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  let token = '';
  let folderId = '';
  beforeEach(async () => {
    token = (await newAccount()).token;
    setTokenStore(createMemoryStore(token));
    folderId = await makeFolder(token, 'Receipts');
  });

  it('creates a link from a folder, then the list shows it and revokes it', async () => {
    const showNotice = vi.fn();
    render(
      <MainWindowContext.Provider value={{ showNotice } as unknown as MainWindowApi}>
        <FileRequestDialog props={{ folderId, folderName: 'Receipts' }} onClose={() => undefined} />
      </MainWindowContext.Provider>,
    );
    expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('Files for Receipts');
    fireEvent.change(screen.getByLabelText('Max files (optional)'), { target: { value: '2.9' } });
    fireEvent.change(screen.getByLabelText('Expires (optional)'), { target: { value: '2030-06-30' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create link' }));
    await waitFor(() => expect(showNotice).toHaveBeenCalledWith('Upload link created.'));
    const link = screen.getByLabelText('Upload link') as HTMLInputElement;
    expect(link.value).toMatch(/\/r\/[0-9a-f]+$/);
    const sent = (await requestsWithToken(token)).find((r) => r.method === 'POST' && r.path === '/api/file-requests');
    const body = JSON.parse(sent?.body ?? '{}') as Record<string, unknown>;
    expect(Object.keys(body)).toEqual(['folderId', 'title', 'expiresAt', 'maxFiles']);
    expect([body.folderId, body.title, body.maxFiles]).toEqual([folderId, 'Files for Receipts', 2]);
    expect(new Date(String(body.expiresAt)).getDate()).toBe(30);

    await openPage(token);
    const meta = await screen.findByText(/0 uploads · Receipts/);
    expect(meta.textContent).toBe('Active · 0 uploads · Receipts');
    fireEvent.click(screen.getByRole('button', { name: 'Revoke link' }));
    expect(await screen.findByText('No file requests yet')).toBeTruthy();
  });

  it('a failed load is no empty list; a failed revoke’s error goes once a later one succeeds', async () => {
    await serviceCall(token, 'POST', '/file-requests', { folderId, title: 'One' });
    await injectFault({ method: 'GET', path: '/api/file-requests', status: 500, count: 1, token });
    await openPage(token);
    expect(await screen.findByText('injected failure')).toBeTruthy();
    expect(screen.queryByText('No file requests yet')).toBeNull();
    // Leaving the view and coming back loads again.
    await act(async () => screen.getByRole('button', { name: 'My files' }).click());
    await act(async () => screen.getByRole('button', { name: 'File requests' }).click());
    expect(await screen.findByText('One')).toBeTruthy();
    await injectFault({ method: 'DELETE', path: '/api/file-requests/', match: 'prefix', status: 500, count: 1, token });
    fireEvent.click(screen.getByRole('button', { name: 'Revoke link' }));
    expect(await screen.findByText('Could not revoke the request.')).toBeTruthy();
    expect(screen.getByText('One')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Revoke link' }));
    expect(await screen.findByText('No file requests yet')).toBeTruthy();
    expect(screen.queryByText('Could not revoke the request.')).toBeNull();
  });
});
