// The Sync screen inside the real main window: start-up settings, the route, the quota mirror after a
// listing, and sign-out.
import { render, screen as view, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, settle, type FakeNative } from '../../../tests/fakeNative';
import { setTokenStore, storeToken } from '../../api/session';
import { TestWindow, signedInAs } from '../../app/testing';
import { createStartupStore } from '../../native/tokenStore';
import { screen as syncScreen } from './index';
import { resetSyncView, syncView } from './store';

const ROOT = '/home/ada/Korvane Drive';
const SCREENS = [syncScreen];
const USAGE = { usage: async () => ({ used: 300, limit: 1000 }), breakdown: async () => ({}) as never };

let native: FakeNative;
beforeEach(() => {
  resetSyncView();
  setTokenStore(createStartupStore());
  storeToken('tok');
  native = installFakeNative({
    config_get: JSON.stringify({ 'kx:sync:root': ROOT, 'kx:vfs:letter': 'K' }),
    path_exists: true,
    fp_status: { registered: false, user_enabled: false, disconnected: false, supported: false },
    free_drive_letters: [],
  });
});

describe('the Sync screen in the window', () => {
  it('restores the sync folder at start, shows its card, mirrors the quota and remounts once', async () => {
    render(<TestWindow screens={SCREENS} account={signedInAs()} view={USAGE} />);
    await userEvent.click(await view.findByRole('button', { name: 'Sync' }));
    expect(await view.findByText(ROOT, { selector: '.bk-name' })).toBeTruthy();
    expect(document.querySelector('.sync-status')?.textContent).toBe('Up to date');

    await waitFor(() => expect(localStorage.getItem('kx:sync:quota')).toBe('{"total":1000,"used":300}'));
    const mirror = JSON.parse(native.callsOf('config_set').at(-1)!.args.data as string) as Record<string, string>;
    expect(mirror['kx:sync:quota']).toBe('{"total":1000,"used":300}');
    expect(native.callsOf('mount_vfs').map((c) => c.args.letter)).toEqual(['K']);
    expect(native.callsOf('free_drive_letters').length).toBeGreaterThan(0);
  });

  it('shows the stored sync folder at once, before the start-up restore has answered', async () => {
    localStorage.setItem('kx:sync:root', ROOT);
    resetSyncView(); // what the page reads from local storage when it loads
    native.answer('config_get', () => new Promise(() => undefined));
    render(<TestWindow screens={SCREENS} account={signedInAs()} view={USAGE} />);
    await userEvent.click(await view.findByRole('button', { name: 'Sync' }));
    expect(view.getByText(ROOT, { selector: '.bk-name' })).toBeTruthy();
    expect(view.queryByText('Set up your Korvane Drive')).toBeNull();
  });

  it.each([
    ['another account’s', 'grace@example.com', 'Set up your Korvane Drive'],
    ['this account’s', 'ada@example.com', ROOT],
  ])('a sign-in over a folder that is %s: sync is off until turned on again, or stays on', async (_label, account, shown) => {
    localStorage.setItem('kx:sync:owner', JSON.stringify({ root: ROOT, account }));
    render(<TestWindow screens={SCREENS} account={signedInAs()} view={USAGE} />);
    await userEvent.click(await view.findByRole('button', { name: 'Sync' }));
    expect(await view.findByText(shown)).toBeTruthy();
    await waitFor(() => expect(localStorage.getItem('kx:sync:root')).toBe(shown === ROOT ? ROOT : null));
  });

  it('sign-out unmounts the drive, keeps folder and selection, and the page asks to sign in', async () => {
    localStorage.setItem('kx:sync:selection', '{"mode":"all"}');
    render(<TestWindow screens={SCREENS} account={signedInAs()} view={USAGE} />);
    await userEvent.click(await view.findByRole('button', { name: 'Sync' }));
    await view.findByText(ROOT, { selector: '.bk-name' });

    await userEvent.click(view.getByRole('button', { name: 'Sign out' }));
    await settle();
    expect(native.callsOf('unmount_vfs')).toHaveLength(1);
    expect(localStorage.getItem('kx:vfs:letter')).toBeNull();
    expect(localStorage.getItem('kx:sync:root')).toBe(ROOT);
    expect(localStorage.getItem('kx:sync:selection')).toBe('{"mode":"all"}');
    expect(syncView().vfsLetter).toBeNull();
    expect(await view.findByText('Sign in to set up sync.')).toBeTruthy();
  });
});
