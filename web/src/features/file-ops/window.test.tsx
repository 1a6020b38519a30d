// The file actions inside the real main window: menus, the bulk bar's neighbours and the toolbar call
// them, dialogs open in the window's slots, and the list follows the service.
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative } from '../../../tests/fakeNative';
import { HAS_SERVICE, NO_SERVICE_REASON, newAccount, seedFile } from '../../../tests/service';
import * as drive from '../../api/drive';
import { setTokenStore, storeToken } from '../../api/session';
import { TestWindow, signedInAs } from '../../app/testing';
import { createStartupStore } from '../../native/tokenStore';

describe.skipIf(!HAS_SERVICE)(`file actions in the window${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  let token = '';
  beforeEach(async () => {
    setTokenStore(createStartupStore());
    token = (await newAccount()).token;
    storeToken(token);
    installFakeNative({ 'plugin:dialog|message': true, vfs_list_pins: [], vfs_cache_size: 0, vdrive_available: false });
  });

  // A dialog's change reloads the list, which shows its loading state for a moment on a busy machine:
  // a button found just before that is gone by the click. The click goes to the button shown then.
  async function menuOf(name: string) {
    await waitFor(() => {
      if (screen.queryByRole('menu') === null) fireEvent.click(screen.getByRole('button', { name: `More actions for ${name}` }));
      expect(screen.getByRole('menu')).toBeTruthy();
    });
    return screen.getByRole('menu');
  }

  it('creates a folder from the toolbar, renames a file from its menu and moves it through the picker', async () => {
    await seedFile(token, { name: 'a.txt', content: 'hello' });
    render(<TestWindow account={signedInAs()} />);
    await screen.findByText('a.txt');

    fireEvent.click(screen.getByRole('button', { name: 'New folder' }));
    const prompt = await screen.findByRole('dialog', { name: 'New folder' });
    fireEvent.change(within(prompt).getByRole('textbox'), { target: { value: '  Projects ' } });
    fireEvent.click(within(prompt).getByRole('button', { name: 'Create' }));
    await screen.findByText('Projects');

    fireEvent.click(within(await menuOf('a.txt')).getByRole('menuitem', { name: 'Rename' }));
    const rename = await screen.findByRole('dialog', { name: 'Rename' });
    const field = within(rename).getByRole('textbox') as HTMLInputElement;
    expect(field.value).toBe('a.txt');
    fireEvent.change(field, { target: { value: 'b.txt' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await screen.findByText('b.txt');

    fireEvent.click(within(await menuOf('b.txt')).getByRole('menuitem', { name: 'Move to…' }));
    const picker = await screen.findByRole('dialog', { name: 'Move items' });
    fireEvent.click(await within(picker).findByRole('button', { name: 'Projects' }));
    fireEvent.click(await within(picker).findByRole('button', { name: 'Move here (Projects)' }));
    await screen.findByText('Moved 1 item.');
    expect(screen.queryByRole('dialog', { name: 'Move items' })).toBeNull();
    const top = await drive.browseFolder();
    expect(top.files).toEqual([]);
    expect((await drive.browseFolder(top.folders[0]!.id)).files.map((f) => f.name)).toEqual(['b.txt']);
  });

  it('opens the share, version and preview dialogs from a file menu', async () => {
    await seedFile(token, { name: 'a.txt', content: 'hello', mimeType: 'text/plain' });
    render(<TestWindow account={signedInAs()} />);
    fireEvent.click(within(await menuOf('a.txt')).getByRole('menuitem', { name: 'Share' }));
    const share = await screen.findByRole('dialog', { name: 'Share a.txt' });
    fireEvent.click(within(share).getByRole('button', { name: 'Create link' }));
    await screen.findByText('Share link created.');
    fireEvent.click(within(share).getByRole('button', { name: 'Close' }));
    // The list loads again with the link made: its row says so (a slow load shows "Loading…" first).
    await screen.findByRole('button', { name: 'Shared: manage link: a.txt' });

    fireEvent.click(within(await menuOf('a.txt')).getByRole('menuitem', { name: 'Version history…' }));
    const versions = await screen.findByRole('dialog', { name: 'Version history' });
    await within(versions).findByText('No earlier versions yet.');
    fireEvent.click(within(versions).getByRole('button', { name: 'Close' }));

    fireEvent.click(within(await menuOf('a.txt')).getByRole('menuitem', { name: 'Preview' }));
    const preview = await screen.findByRole('dialog', { name: 'Preview of a.txt' });
    await within(preview).findByText('Preview isn’t available for this file type. Use Download to open it.');
  });
});
