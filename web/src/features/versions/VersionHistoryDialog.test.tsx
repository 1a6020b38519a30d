import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { HAS_SERVICE, NO_SERVICE_REASON, injectFault, newAccount, seedFile, seedVersion } from '../../../tests/service';
import { setTokenStore, storeToken } from '../../api/session';
import { createStartupStore } from '../../native/tokenStore';
import { VersionHistoryDialog } from './VersionHistoryDialog';

describe.skipIf(!HAS_SERVICE)(`version history${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  let token = '';
  beforeEach(async () => {
    setTokenStore(createStartupStore());
    token = (await newAccount()).token;
    storeToken(token);
  });

  it('lists the current content and the versions; restore reloads both lists, delete only its own', async () => {
    const id = await seedFile(token, { name: 'notes.txt', content: 'current!' });
    await seedVersion(id, 'old', '');
    await seedVersion(id, 'older text', 'Before edit');
    const onChanged = vi.fn();
    const onDownload = vi.fn();
    render(<VersionHistoryDialog file={{ id, name: 'notes.txt' }} onClose={() => undefined} onChanged={onChanged} onDownload={onDownload} />);
    await screen.findByText('10 B · Before edit');
    expect(screen.getByText(/Kept for 30 days\./)).toBeTruthy();
    expect(screen.getByText(/· 8 B/)).toBeTruthy();
    const rows = () => document.querySelectorAll('.ver-row');
    expect(rows()).toHaveLength(3);

    fireEvent.click(within(rows()[1] as HTMLElement).getByRole('button', { name: 'Download' }));
    expect(onDownload.mock.calls[0]?.[0]).toMatchObject({ size: 10, label: 'Before edit' });

    fireEvent.click(within(rows()[1] as HTMLElement).getByRole('button', { name: 'Restore' }));
    await waitFor(() => expect(screen.getByText(/· 10 B/)).toBeTruthy());
    expect(onChanged).toHaveBeenCalledTimes(1);

    const versionRows = () => [...rows()].slice(1);
    const before = versionRows().length;
    fireEvent.click(within(versionRows()[0] as HTMLElement).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(versionRows().length).toBe(before - 1));
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it('shows failures on its error line and keeps the list', async () => {
    const id = await seedFile(token, { name: 'notes.txt', content: 'x' });
    render(<VersionHistoryDialog file={{ id, name: 'notes.txt' }} onClose={() => undefined} onChanged={() => undefined} onDownload={() => undefined} />);
    await screen.findByText('No earlier versions yet.');
    const v = await seedVersion(id, 'yy');
    await injectFault({ method: 'POST', path: `/api/storage/files/${id}/versions/${v}/restore`, status: 500, body: '{}', token });
    render(<VersionHistoryDialog file={{ id, name: 'notes.txt' }} onClose={() => undefined} onChanged={() => undefined} onDownload={() => undefined} />);
    const restore = await screen.findByRole('button', { name: 'Restore' });
    fireEvent.click(restore);
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Could not restore that version.'));
    expect(screen.getByText('2 B')).toBeTruthy();

    render(<VersionHistoryDialog file={{ id: 'missing', name: 'x' }} onClose={() => undefined} onChanged={() => undefined} onDownload={() => undefined} />);
    await waitFor(() => expect(screen.getAllByRole('alert').some((a) => a.textContent === 'Could not load version history.')).toBe(true));
    // Said in place of the list, with a way to try again.
    expect(screen.getAllByRole('button', { name: 'Try again' })).toHaveLength(1);
  });
});
