import { act, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeNative, settle } from '../../../tests/fakeNative';
import { NO_USAGE, signedInAs, TestWindow } from '../../app/testing';
import { NOTICE_MS } from '../../app/Toast';
import { setTokenStore } from '../../api/client';
import { createMemoryStore } from '../../api/session';
import type { BackupSource } from '../../native/records';
import { screen as backupsScreen } from './index';

const src = (id: string, name: string): BackupSource => ({
  id,
  name,
  path: `/home/ada/${name}`,
  driveRootId: 'f',
  paused: false,
  lastRun: 0,
  fileCount: 0,
  byteSize: 0,
});

async function openBackups() {
  render(<TestWindow screens={[backupsScreen]} account={signedInAs()} view={NO_USAGE} />);
  await act(async () => screen.getByRole('button', { name: /Backups/ }).click());
  await settle();
}

describe('the Backups page in the window', () => {
  it('an older list answer landing after a newer one never brings a removed source back', async () => {
    const pending: ((v: BackupSource[]) => void)[] = [];
    const native = installFakeNative({
      list_backup_sources: () => new Promise<BackupSource[]>((resolve) => pending.push(resolve)),
    });
    await openBackups();
    await waitFor(() => expect(pending.length).toBeGreaterThanOrEqual(1));
    await act(async () => pending.shift()?.([src('a', 'Alpha'), src('b', 'Beta')]));
    expect(await screen.findByText('Beta')).toBeTruthy();
    // Remove Beta; an event re-reads meanwhile; the answers land newest first.
    await act(async () => screen.getAllByRole('button', { name: 'Remove from backups (keeps the cloud copy)' })[1]?.click());
    await settle();
    expect(native.callsOf('remove_backup_source')[0]?.args).toEqual({ id: 'b' });
    act(() => native.emit('backup-status', { id: 'a', state: 'done', uploaded: 0, scanned: 0, error: null }));
    await settle();
    const [older, newer] = pending.splice(0);
    await act(async () => newer?.([src('a', 'Alpha')]));
    await act(async () => older?.([src('a', 'Alpha'), src('b', 'Beta')]));
    expect(screen.queryByText('Beta')).toBeNull();
  });

  it('Back up now while a run goes on keeps the running line; pause sends the opposite state', async () => {
    setTokenStore(createMemoryStore('tok'));
    const native = installFakeNative({ list_backup_sources: [src('a', 'Alpha')], run_backups: null, set_backup_paused: null });
    await openBackups();
    act(() => native.emit('backup-status', { id: 'a', state: 'running', uploaded: 2, scanned: 5, error: null }));
    expect(await screen.findByText(/Backing up… 2 uploaded of 5/)).toBeTruthy();
    await act(async () => screen.getByRole('button', { name: 'Back up now' }).click());
    await settle();
    expect(native.callsOf('run_backups')[0]?.args).toEqual({ token: 'tok', account: 'ada@example.com' });
    expect(screen.getByText(/Backing up… 2 uploaded of 5/)).toBeTruthy();
    await act(async () => screen.getByRole('button', { name: 'Pause' }).click());
    expect(native.callsOf('set_backup_paused')[0]?.args).toEqual({ id: 'a', paused: true });
    setTokenStore(createMemoryStore());
  });

  it('shows only the signed-in account’s folders (and folders of no account yet), and adds new ones for it', async () => {
    setTokenStore(createMemoryStore('tok'));
    const native = installFakeNative({
      list_backup_sources: [{ ...src('a', 'Mine'), account: 'ada@example.com' }, { ...src('b', 'Theirs'), account: 'bo@example.com' }, src('c', 'Old')],
      'plugin:dialog|open': '/home/ada/New',
      add_backup_source: (args: Record<string, unknown>) => src('n', String(args.path)),
    });
    await openBackups();
    expect(await screen.findByText('Mine')).toBeTruthy();
    expect(screen.getByText('Old')).toBeTruthy();
    expect(screen.queryByText('Theirs')).toBeNull();
    expect(screen.getByText('2 folders')).toBeTruthy();
    await act(async () => screen.getByRole('button', { name: 'Back up a folder' }).click());
    await settle();
    expect(native.callsOf('add_backup_source')[0]?.args).toEqual({ token: 'tok', path: '/home/ada/New', account: 'ada@example.com' });
    setTokenStore(createMemoryStore());
  });

  it('the picker says what it chooses, and the "Backing up folder…" toast stays as long as any toast after a run that ends at once', async () => {
    setTokenStore(createMemoryStore('tok'));
    const native = installFakeNative({
      list_backup_sources: [],
      'plugin:dialog|open': '/home/ada/New',
      add_backup_source: (args: Record<string, unknown>) => src('n', String(args.path)),
    });
    await openBackups();
    native.answer('list_backup_sources', [{ ...src('n', 'New'), account: 'ada@example.com' }]);
    await act(async () => screen.getByRole('button', { name: 'Back up a folder' }).click());
    await settle();
    expect(native.callsOf('plugin:dialog|open')[0]?.args.options).toEqual({ directory: true, multiple: true, title: 'Choose a folder to back up' });
    const shown = Date.now();
    expect(screen.getByRole('status').textContent).toBe('Backing up folder…');
    // A small folder: the run ends a moment later.
    native.answer('list_backup_sources', [{ ...src('n', 'New'), account: 'ada@example.com', lastRun: Date.now() / 1000, fileCount: 1 }]);
    act(() => native.emit('backup-status', { id: 'n', state: 'running', uploaded: 0, scanned: 1, error: null }));
    act(() => native.emit('backup-status', { id: 'n', state: 'done', uploaded: 1, scanned: 1, error: null }));
    expect(await screen.findByText('Up to date')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Backing up folder…');
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe(''), { timeout: NOTICE_MS + 2000 });
    expect(Date.now() - shown).toBeGreaterThanOrEqual(NOTICE_MS - 50);
    setTokenStore(createMemoryStore());
  });
});
