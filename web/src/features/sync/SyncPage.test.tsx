import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, rejectWith } from '../../../tests/fakeNative';
import { HAS_SERVICE, NO_SERVICE_REASON, SERVICE_URL, injectFault, newAccount } from '../../../tests/service';
import { storeToken, setTokenStore } from '../../api/session';
import { createStartupStore } from '../../native/tokenStore';
import type { SyncProgress } from './engine';
import { selectionSummary } from './selectionSummary';
import type { SyncSelection } from './settings';
import { SyncPage, statusLine, type SyncPageActions, type SyncPageProps } from './SyncPage';

function actions(): SyncPageActions {
  return {
    turnOnSync: vi.fn(),
    changeSyncSelection: vi.fn(),
    runNow: vi.fn(),
    stopRun: vi.fn(),
    stopSyncing: vi.fn(),
    openFolder: vi.fn(),
    mount: vi.fn(),
    unmount: vi.fn(),
    freeUpSpace: vi.fn(),
  };
}

function props(change: Partial<SyncPageProps> = {}): SyncPageProps {
  return {
    signedIn: true,
    root: '/home/u/Korvane Drive',
    progress: null,
    selection: { mode: 'all' },
    freeLetters: [],
    realDrive: false,
    vfsLetter: null,
    cacheSize: 0,
    actions: actions(),
    ...change,
  };
}

describe('what the sync card says', () => {
  const cases: [string, SyncProgress | null, string, string][] = [
    ['no run yet', null, 'Up to date', 'var(--brand)'],
    ['running with a message', { state: 'running', downloaded: 1, total: 4, message: 'Downloading 1 of 4…' }, 'Downloading 1 of 4…', 'var(--muted)'],
    ['running without a message', { state: 'running', downloaded: 2, total: 5 }, 'Working 2 of 5…', 'var(--muted)'],
    ['stopped', { state: 'done', downloaded: 0, total: 0, message: 'Stopped.' }, 'Stopped.', 'var(--brand)'],
    [
      'a removal',
      { state: 'done', downloaded: 1, total: 1, message: 'Removed 1 file from this computer (kept in your Korvane Drive).' },
      'Removed 1 file from this computer (kept in your Korvane Drive).',
      'var(--brand)',
    ],
    ['done without a message', { state: 'done', downloaded: 3, total: 3 }, 'Up to date', 'var(--brand)'],
    ['an error with a message', { state: 'error', downloaded: 0, total: 0, message: 'Could not load changes.' }, 'Could not load changes.', 'var(--red)'],
    ['an error without a message', { state: 'error', downloaded: 0, total: 0 }, 'Something went wrong', 'var(--red)'],
  ];

  it.each(cases)('%s', (_, progress, text, colour) => {
    expect(statusLine(progress)).toEqual({ text, colour });
  });

  const summaries: [SyncSelection, string][] = [
    [{ mode: 'all' }, 'Everything in your Korvane Drive'],
    [{ mode: 'items', folderIds: [], fileIds: [] }, 'Nothing selected yet'],
    [{ mode: 'items', folderIds: [], fileIds: ['a'] }, '1 file'],
    [{ mode: 'items', folderIds: ['a', 'b'], fileIds: ['c'] }, '2 folders · 1 file'],
    [{ mode: 'items', folderIds: ['a'], fileIds: ['b', 'c'] }, '1 folder · 2 files'],
  ];

  it.each(summaries)('selection %j reads %s', (selection, text) => {
    expect(selectionSummary(selection)).toBe(text);
  });
});

describe('Sync page states', () => {
  beforeEach(() => {
    installFakeNative({ fp_status: { registered: false, user_enabled: false, disconnected: false, supported: false } });
  });

  it('signed out: one line, whatever is stored', () => {
    render(<SyncPage {...props({ signedIn: false })} />);
    expect(document.body.textContent).toBe('Sign in to set up sync.');
  });

  it('Turn on Sync waits while turning on is under way: a second press starts nothing', async () => {
    let finish: () => void = () => undefined;
    const page = props({ root: null });
    page.actions.turnOnSync = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    render(<SyncPage {...page} />);
    const confirm = screen.getByRole('button', { name: 'Turn on Sync' }) as HTMLButtonElement;
    await userEvent.click(confirm);
    expect(confirm.disabled).toBe(true);
    await userEvent.click(confirm);
    expect(page.actions.turnOnSync).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    expect(confirm.disabled).toBe(false);
  });

  it('without a root: only the setup chooser, no Cancel, no Finder card', async () => {
    const fake = installFakeNative({ fp_status: { registered: true, user_enabled: true, disconnected: false, supported: true } });
    render(<SyncPage {...props({ root: null })} />);
    expect(screen.getByText('Set up your Korvane Drive')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Turn on Sync' })).toBeTruthy();
    expect(fake.callsOf('fp_status')).toHaveLength(0);
  });

  it('the card: root as name and tooltip, status, summary, buttons in order; Cancel while running', async () => {
    const page = props({ selection: { mode: 'items', folderIds: ['a', 'b'], fileIds: ['c'] } });
    const { rerender } = render(<SyncPage {...page} />);
    const card = document.querySelector('.sync-card') as HTMLElement;
    const name = within(card).getByText('/home/u/Korvane Drive');
    expect(name.getAttribute('title')).toBe('/home/u/Korvane Drive');
    expect(card.querySelector('.bk-meta')?.textContent).toBe('Up to date · 2 folders · 1 file');
    expect(within(card).getAllByRole('button').map((b) => b.textContent)).toEqual([
      'Stop syncing',
      'Open folder',
      'Change what syncs',
      'Sync now',
    ]);

    await userEvent.click(screen.getByRole('button', { name: 'Sync now' }));
    expect(page.actions.runNow).toHaveBeenCalledTimes(1);

    rerender(<SyncPage {...page} progress={{ state: 'running', downloaded: 0, total: 0, message: 'Checking for changes…' }} />);
    expect(screen.queryByRole('button', { name: 'Sync now' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(page.actions.stopRun).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.sync-status')?.textContent).toBe('Checking for changes…');
  });

  it('Change what syncs: Cancel goes back; Save closes the chooser at once and hands over the choice', async () => {
    const page = props();
    render(<SyncPage {...page} />);
    await userEvent.click(screen.getByRole('button', { name: 'Change what syncs' }));
    expect(screen.getByText('Change what syncs', { selector: '.bk-title' })).toBeTruthy();
    // The keyboard lands on the chosen option, and goes back to the button when the chooser closes.
    expect(document.activeElement).toBe(screen.getByRole('radio', { name: /Everything in my Korvane Drive/ }));
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(document.querySelector('.sync-card')).not.toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Change what syncs' }));

    await userEvent.click(screen.getByRole('button', { name: 'Change what syncs' }));
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(page.actions.changeSyncSelection).toHaveBeenCalledWith({ mode: 'all' });
    expect(document.querySelector('.sync-card')).not.toBeNull();
  });

  it.each([
    [false, 'Keep your Korvane Drive on this computer so you can open its files locally, even offline.'],
    [true, 'Keep your Korvane Drive on this computer so you can open its files locally, even offline. There are two ways. Use either, or both.'],
  ])('speaks of two ways only where a second one shows (the on-demand drive: %s)', (realDrive, intro) => {
    const { container } = render(<SyncPage {...props({ realDrive })} />);
    expect(container.querySelector('.page-intro-s')?.textContent).toBe(intro);
  });

  it('the on-demand drive card shows only where the platform offers one', async () => {
    const page = props({ realDrive: true, freeLetters: ['K', 'L'] });
    const { rerender } = render(<SyncPage {...props()} />);
    expect(screen.queryByText('Pick a drive letter to add it to File Explorer.')).toBeNull();

    rerender(<SyncPage {...page} />);
    const turnOn = screen.getByRole('button', { name: 'Turn on' });
    expect((turnOn as HTMLButtonElement).disabled).toBe(true);
    await userEvent.selectOptions(screen.getByRole('combobox'), 'L');
    await userEvent.click(turnOn);
    expect(page.actions.mount).toHaveBeenCalledWith('L');

    rerender(<SyncPage {...page} vfsLetter="L" cacheSize={2048} />);
    expect(screen.getByText('On at L:')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Free up space' }));
    await userEvent.click(screen.getByRole('button', { name: 'Turn off L:' }));
    expect(page.actions.freeUpSpace).toHaveBeenCalledTimes(1);
    expect(page.actions.unmount).toHaveBeenCalledTimes(1);
  });
});

describe('Finder integration card', () => {
  const states: [string, object, string, string[]][] = [
    ['off', { registered: false, user_enabled: false, disconnected: false, supported: true }, 'Not turned on', ['Turn on']],
    [
      'waiting',
      { registered: true, user_enabled: false, disconnected: false, supported: true },
      'Waiting for your permission',
      ['Open System Settings', 'Re-check'],
    ],
    ['reconnecting', { registered: true, user_enabled: true, disconnected: true, supported: true }, 'Reconnecting', ['Turn off']],
    ['on', { registered: true, user_enabled: true, disconnected: false, supported: true }, 'On', ['Turn off']],
  ];

  it.each(states)('%s', async (_, status, name, buttons) => {
    installFakeNative({ fp_status: status });
    render(<SyncPage {...props()} />);
    const card = (await screen.findByText(name, { selector: '.bk-name' })).closest('.bk-card') as HTMLElement;
    expect(within(card).getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
  });

  it.each([
    ['a failing status', rejectWith('no')],
    ['an unsupported build', { registered: false, user_enabled: false, disconnected: false, supported: false }],
  ])('stays hidden on %s', async (_, answer) => {
    const fake = installFakeNative({ fp_status: answer });
    render(<SyncPage {...props()} />);
    await waitFor(() => expect(fake.callsOf('fp_status')).toHaveLength(1));
    expect(screen.queryByText(/Browse your whole Drive/)).toBeNull();
  });

  it('a failed Turn on shows the error line, then the status is read again; focus reads it again', async () => {
    const fake = installFakeNative({
      fp_status: { registered: false, user_enabled: false, disconnected: false, supported: true },
      fp_register: rejectWith('The extension is missing.'),
    });
    render(<SyncPage {...props()} />);
    await userEvent.click(await screen.findByRole('button', { name: 'Turn on' }));
    expect(await screen.findByText('That did not work.')).toBeTruthy();
    expect(fake.callsOf('fp_status')).toHaveLength(2);

    fake.answer('fp_status', { registered: true, user_enabled: false, disconnected: false, supported: true });
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect(await screen.findByText('Waiting for your permission')).toBeTruthy();
  });
});

async function uploadText(token: string, name: string, folderId: string | null, text: string): Promise<string> {
  const api = `${SERVICE_URL}/api`;
  const headers = { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' };
  const body = new TextEncoder().encode(text);
  const slot = (await (
    await fetch(`${api}/storage/upload-url`, { method: 'POST', headers, body: JSON.stringify({ name, size: body.length, folderId }) })
  ).json()) as { key: string; url: string };
  await fetch(slot.url, { method: 'PUT', body });
  const file = (await (
    await fetch(`${api}/storage/confirm`, { method: 'POST', headers, body: JSON.stringify({ key: slot.key, name, folderId }) })
  ).json()) as { id: string };
  return file.id;
}

async function createFolder(token: string, name: string, parentId: string | null): Promise<string> {
  const reply = await fetch(`${SERVICE_URL}/api/storage/folders`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ name, parentId }),
  });
  const folder = (await reply.json()) as { id: string };
  return folder.id;
}

describe.skipIf(!HAS_SERVICE)(`choosing what syncs in the account's tree${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  let token: string;
  beforeEach(async () => {
    installFakeNative();
    setTokenStore(createStartupStore());
    ({ token } = await newAccount());
    storeToken(token);
  });

  it('"Only what I choose": lazy levels, independent ticks, Empty, and the choice handed over', async () => {
    const docs = await createFolder(token, 'Docs', null);
    await createFolder(token, 'Inner', docs);
    await createFolder(token, 'Nothing here', null);
    await uploadText(token, 'report.pdf', docs, 'pdf');
    const notes = await uploadText(token, 'notes.txt', null, 'hello');

    const page = props({ root: null });
    render(<SyncPage {...page} />);
    const confirm = screen.getByRole('button', { name: 'Turn on Sync' }) as HTMLButtonElement;
    await userEvent.click(screen.getByRole('radio', { name: /Only what I choose/ }));
    expect(confirm.disabled).toBe(true);

    await userEvent.click(await screen.findByRole('button', { name: 'Expand Docs' }));
    expect(await screen.findByRole('checkbox', { name: 'report.pdf' })).toBeTruthy();
    expect(screen.getByRole('checkbox', { name: 'Inner' })).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Expand Nothing here' }));
    expect(await screen.findByText('Empty')).toBeTruthy();

    // Ticking a folder leaves what is below it alone.
    await userEvent.click(screen.getByRole('checkbox', { name: 'Docs' }));
    expect((screen.getByRole('checkbox', { name: 'report.pdf' }) as HTMLInputElement).checked).toBe(false);
    expect(confirm.disabled).toBe(false);
    await userEvent.click(screen.getByRole('checkbox', { name: 'notes.txt' }));

    // Collapsing drops the level; the ticks stay.
    await userEvent.click(screen.getByRole('button', { name: 'Collapse Docs' }));
    expect(screen.queryByRole('checkbox', { name: 'report.pdf' })).toBeNull();

    // Switching to everything and back keeps the ticks.
    await userEvent.click(screen.getByRole('radio', { name: /Everything in my Korvane Drive/ }));
    await userEvent.click(screen.getByRole('radio', { name: /Only what I choose/ }));
    expect((await screen.findByRole('checkbox', { name: 'Docs' }) as HTMLInputElement).checked).toBe(true);

    await userEvent.click(confirm);
    expect(page.actions.turnOnSync).toHaveBeenCalledWith({ mode: 'items', folderIds: [docs], fileIds: [notes] });
    expect(confirm.disabled).toBe(false); // The action has answered: the button works again.
  });

  it('a chooser opened on a stored selection shows its ticks; a failed listing says so in its level, and Try again lists it', async () => {
    const docs = await createFolder(token, 'Docs', null);
    const page = props({ selection: { mode: 'items', folderIds: [docs], fileIds: [] } });
    render(<SyncPage {...page} />);
    await userEvent.click(screen.getByRole('button', { name: 'Change what syncs' }));
    expect((await screen.findByRole('checkbox', { name: 'Docs' }) as HTMLInputElement).checked).toBe(true);

    await injectFault({ method: 'GET', path: '/api/storage/browse', match: 'prefix', status: 500, token, count: 1 });
    await userEvent.click(screen.getByRole('button', { name: 'Expand Docs' }));
    // The failed level says so where its rows would be: no "Loading…" left, no "Empty".
    expect((await screen.findByRole('alert')).textContent).toBe('injected failure');
    expect(screen.queryByText('Loading…')).toBeNull();
    expect(screen.queryByText('Empty')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText('Empty')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();

    // Collapsing and expanding again asks anew.
    await userEvent.click(screen.getByRole('button', { name: 'Collapse Docs' }));
    await userEvent.click(screen.getByRole('button', { name: 'Expand Docs' }));
    expect(await screen.findByText('Empty')).toBeTruthy();
  });
});
