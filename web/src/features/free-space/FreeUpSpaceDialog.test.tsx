// Free up space: the figures and texts, and against the test service a list that fails to load and
// reloads that land out of order.
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative } from '../../../tests/fakeNative';
import { HAS_SERVICE, NO_SERVICE_REASON, SERVICE_URL, injectFault, newAccount, seedFile, uploadFile } from '../../../tests/service';
import { setTokenStore, storeToken } from '../../api/session';
import { createStartupStore } from '../../native/tokenStore';
import { FreeUpSpaceDialog } from './FreeUpSpaceDialog';
import { barSegments, fileCount, foundLine, headerPercent, reclaimIds, reclaimQuestion, reclaimableLine } from './rules';

describe('free-up-space texts', () => {
  it.each([
    [{ used: 150, limit: 100 }, 100],
    [{ used: 99.5, limit: 100 }, 100],
    [{ used: 99.4, limit: 100 }, 99],
    [{ used: 5, limit: 0 }, 0],
  ])('header percentage of %j is %i', (usage, percent) => {
    expect(headerPercent(usage)).toBe(percent);
  });

  it('a breakdown with nothing used draws empty segments; entries without bytes draw none', () => {
    const segments = barSegments({
      used: 0,
      byType: [
        { key: 'pdf', label: 'PDFs', count: 1, bytes: 10 },
        { key: 'zip', label: 'Archives', count: 0, bytes: 0 },
      ],
    });
    expect(segments).toEqual([{ key: 'pdf', color: '#e4572e', widthPercent: 0, title: 'PDFs: 10 B' }]);
  });

  it('counts, sets and copies read in the singular for one', () => {
    expect([fileCount(0), fileCount(1), fileCount(2)]).toEqual(['', '1 file', '2 files']);
    const one = { isPro: true, sets: 1, totalWasted: 2048, groups: [] };
    expect(reclaimableLine(one)).toBe('About 2.0 KB reclaimable across 1 set. The oldest copy in each set is kept.');
    expect(foundLine({ ...one, sets: 2 })).toBe('Found 2 sets of duplicate files wasting about 2.0 KB.');
    expect(reclaimQuestion(1)).toBe('Move 1 duplicate copy to Trash? The oldest copy is kept.');
    expect(reclaimQuestion(2)).toBe('Move 2 duplicate copies to Trash? The oldest copy is kept.');
    const kept = { size: 1, wasted: 1, files: [{ id: 'a', name: 'a', keep: true }] };
    expect(reclaimIds(kept)).toEqual([]);
  });
});

describe.skipIf(!HAS_SERVICE)(`free up space with the service ${HAS_SERVICE ? '' : NO_SERVICE_REASON}`, () => {
  beforeEach(() => setTokenStore(createStartupStore()));

  it('a list that fails to load says so instead of loading forever, and Try again loads it', async () => {
    installFakeNative();
    const account = await newAccount();
    storeToken(account.token);
    await injectFault({ method: 'GET', path: '/api/storage/biggest', status: 500, token: account.token });
    await injectFault({ method: 'GET', path: '/api/storage/duplicates', status: 500, token: account.token });
    await injectFault({ method: 'GET', path: '/api/storage/breakdown', status: 500, token: account.token });
    render(<FreeUpSpaceDialog usage={{ used: 0, limit: 100 }} onClose={vi.fn()} onChanged={vi.fn()} />);
    // Each tab says it in its place, once: no "Loading…" beside it.
    expect((await screen.findByText('Could not load the storage breakdown.')).getAttribute('role')).toBe('alert');
    expect(screen.getAllByRole('alert')).toHaveLength(1);
    expect(screen.queryByText('Loading…')).toBeNull();
    await userEvent.click(screen.getByRole('tab', { name: 'Largest files' }));
    expect(await screen.findByText('Could not load the largest files.')).toBeTruthy();
    await userEvent.click(screen.getByRole('tab', { name: 'Duplicates' }));
    expect(await screen.findByText('Could not find duplicates.')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(screen.queryByText('Could not find duplicates.')).toBeNull());
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull();
  });

  it('files of one name are told apart by the folder each lies in', async () => {
    installFakeNative();
    const account = await newAccount();
    const folder = async (name: string, parentId?: string) => {
      const reply = await fetch(`${SERVICE_URL}/api/storage/folders`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${account.token}` },
        body: JSON.stringify(parentId ? { name, parentId } : { name }),
      });
      return ((await reply.json()) as { id: string }).id;
    };
    const photos = await folder('Photos');
    const trip = await folder('Trip 2024', photos);
    await seedFile(account.token, { name: 'IMG_0001.jpg', content: 'x'.repeat(300) });
    await seedFile(account.token, { name: 'IMG_0001.jpg', content: 'x'.repeat(200), folderId: photos });
    await seedFile(account.token, { name: 'IMG_0001.jpg', content: 'x'.repeat(100), folderId: trip });
    storeToken(account.token);
    render(<FreeUpSpaceDialog usage={{ used: 600, limit: 100000 }} onClose={vi.fn()} onChanged={vi.fn()} />);
    await userEvent.click(screen.getByRole('tab', { name: 'Largest files' }));
    // Each folder's place arrives with its own listing, in any order.
    const lines = () =>
      [...document.querySelectorAll('.fu-line')].map((line) => [
        line.querySelector('.fu-name')?.textContent,
        line.querySelector('.fu-place')?.textContent,
      ]);
    await waitFor(() =>
      expect(lines()).toEqual([
        ['IMG_0001.jpg', 'in My files'],
        ['IMG_0001.jpg', 'in Photos'],
        ['IMG_0001.jpg', 'in Photos / Trip 2024'],
      ]),
    );
  });

  it('a reload that lands late does not bring back a file moved to the Trash', async () => {
    installFakeNative({ 'plugin:dialog|message': true });
    const account = await newAccount();
    await uploadFile(account.token, 'big.txt', 'x'.repeat(3000));
    await uploadFile(account.token, 'medium.txt', 'x'.repeat(2000));
    storeToken(account.token);
    const onChanged = vi.fn();
    render(<FreeUpSpaceDialog usage={{ used: 5000, limit: 100000 }} onClose={vi.fn()} onChanged={onChanged} />);
    await userEvent.click(screen.getByRole('tab', { name: 'Largest files' }));
    await screen.findByText('medium.txt');

    const moveButton = (name: string) => {
      const line = screen.getByText(name).closest('.fu-line') as HTMLElement;
      return within(line).getByRole('button', { name: 'Move to Trash' });
    };
    // The reload after the first move is slow; the one after the second is not.
    await injectFault({ method: 'GET', path: '/api/storage/biggest', delayMs: 800, token: account.token });
    await userEvent.click(moveButton('big.txt'));
    await waitFor(() => expect(screen.queryByText('big.txt')).toBeNull());
    await waitFor(() => expect((moveButton('medium.txt') as HTMLButtonElement).disabled).toBe(false));
    await userEvent.click(moveButton('medium.txt'));
    await screen.findByText('No files yet.');
    await new Promise((resolve) => setTimeout(resolve, 1200));
    expect(screen.queryByText('medium.txt')).toBeNull();
    expect(screen.getByText('No files yet.')).toBeTruthy();
    expect(onChanged).toHaveBeenCalledTimes(2);
  });
});
