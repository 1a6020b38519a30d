import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { HAS_SERVICE, NO_SERVICE_REASON, injectFault, newAccount } from '../../../tests/service';
import * as drive from '../../api/drive';
import { setTokenStore, storeToken } from '../../api/session';
import { createStartupStore } from '../../native/tokenStore';
import { MoveDialog } from './MoveDialog';

async function folderId(name: string, parent: string | null = null): Promise<string> {
  await drive.createFolder(name, parent);
  return (await drive.browseFolder(parent)).folders.find((f) => f.name === name)!.id;
}

describe.skipIf(!HAS_SERVICE)(`move picker${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  let token = '';
  beforeEach(async () => {
    setTokenStore(createStartupStore());
    token = (await newAccount()).token;
    storeToken(token);
  });

  it('walks down and back through the crumbs, hides the folders being moved, and picks', async () => {
    const projects = await folderId('Projects');
    const moving = await folderId('Moving');
    await folderId('Inner', projects);
    const onPick = vi.fn();
    render(<MoveDialog count={3} excludedFolderIds={[moving]} onClose={() => undefined} onPick={onPick} />);
    expect(screen.getByRole('heading').textContent).toBe('Move 3 items');
    expect(screen.getByText('Loading…')).toBeTruthy();
    fireEvent.click(await screen.findByRole('button', { name: 'Projects' }));
    expect(screen.queryByRole('button', { name: 'Moving' })).toBeNull();
    await screen.findByRole('button', { name: 'Inner' });
    fireEvent.click(screen.getByRole('button', { name: 'Inner' }));
    await screen.findByText('No subfolders here.');
    expect(screen.getByRole('button', { name: 'Move here (Inner)' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Projects' })); // the crumb cuts back
    fireEvent.click(await screen.findByRole('button', { name: 'Move here (Projects)' }));
    expect(onPick).toHaveBeenLastCalledWith(projects);
    fireEvent.click(screen.getByRole('button', { name: 'My files' }));
    fireEvent.click(screen.getByRole('button', { name: 'Move here (My files)' }));
    expect(onPick).toHaveBeenLastCalledWith(null);
  });

  it('drops the listing of a folder the user already left; one that fails says so and Try again lists it', async () => {
    const slow = await folderId('Slow');
    await folderId('Deep', slow);
    await injectFault({ method: 'GET', path: '/api/storage/browse', delayMs: 400, token, count: 2 });
    render(<MoveDialog count={1} excludedFolderIds={[]} onClose={() => undefined} onPick={() => undefined} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Slow' }));
    fireEvent.click(screen.getByRole('button', { name: 'My files' }));
    await screen.findByRole('button', { name: 'Slow' });
    await new Promise((r) => setTimeout(r, 600));
    expect(screen.queryByRole('button', { name: 'Deep' })).toBeNull();
    expect(screen.getByRole('heading').textContent).toBe('Move 1 item');

    await injectFault({ method: 'GET', path: '/api/storage/browse', status: 500, token });
    fireEvent.click(screen.getByRole('button', { name: 'Slow' }));
    expect((await screen.findByRole('alert')).textContent).toBe('injected failure');
    expect(screen.queryByText('No subfolders here.')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await screen.findByRole('button', { name: 'Deep' });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
