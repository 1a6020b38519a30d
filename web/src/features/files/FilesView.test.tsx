import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeAll, describe, expect, it } from 'vitest';
import { installFakeNative } from '../../../tests/fakeNative';
import { HAS_SERVICE, injectFault, newAccount, NO_SERVICE_REASON, SERVICE_URL } from '../../../tests/service';
import { createMemoryStore, setTokenStore } from '../../api/session';
import { checkSession } from '../../api/sessionCheck';
import { fakeAccount, TestWindow } from '../../app/testing';

async function api<T>(token: string, method: string, path: string, body?: object): Promise<T> {
  const reply = await fetch(`${SERVICE_URL}/api${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body ? JSON.stringify(body) : undefined,
  });
  if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status}`);
  return (await reply.json()) as T;
}

async function upload(token: string, name: string, mimeType: string, bytes: number, folderId?: string): Promise<string> {
  const { key, url } = await api<{ key: string; url: string }>(token, 'POST', '/storage/upload-url', { name, size: bytes, mimeType, folderId });
  const put = await fetch(url, { method: 'PUT', body: 'x'.repeat(bytes) });
  if (!put.ok) throw new Error(`upload of ${name}: ${put.status}`);
  const file = await api<{ id: string }>(token, 'POST', '/storage/confirm', { key, name, folderId });
  return file.id;
}

async function folder(token: string, name: string, parentId?: string): Promise<string> {
  const made = await api<{ id: string }>(token, 'POST', '/storage/folders', parentId ? { name, parentId } : { name });
  return made.id;
}

/** A fresh account: Docs (with Inner and guide.txt), Empty, report.pdf, photo.png, notes.txt, and old.pdf in the Trash. */
async function seededAccount(): Promise<string> {
  const { token } = await newAccount();
  const docs = await folder(token, 'Docs');
  await folder(token, 'Inner', docs);
  await upload(token, 'guide.txt', 'text/plain', 5, docs);
  await folder(token, 'Empty');
  await upload(token, 'report.pdf', 'application/pdf', 300);
  await upload(token, 'photo.png', 'image/png', 20);
  await upload(token, 'notes.txt', 'text/plain', 100);
  const old = await upload(token, 'old.pdf', 'application/pdf', 7);
  await fetch(`${SERVICE_URL}/api/storage/files/${old}`, { method: 'DELETE', headers: { Authorization: `Bearer ${token}` } });
  return token;
}

function renderSignedIn(token: string) {
  installFakeNative();
  const account = fakeAccount(checkSession, { restoreToken: async () => setTokenStore(createMemoryStore(token)) });
  return render(<TestWindow account={account} />);
}

const rowNames = () =>
  screen
    .getAllByRole('row')
    .map((row) => row.getAttribute('aria-label'))
    .filter((name): name is string => name !== null);

const crumbs = () => screen.getByRole('navigation', { name: 'Folder path' }).textContent;

describe.skipIf(!HAS_SERVICE)(`the file views against the test service${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  let token = '';
  beforeAll(async () => {
    token = await seededAccount();
  });

  it('browses folders with breadcrumbs and comes back; an empty folder says so', async () => {
    renderSignedIn(token);
    await waitFor(() => expect(rowNames()).toEqual(['Docs', 'Empty', 'notes.txt', 'photo.png', 'report.pdf']));
    expect([...document.querySelectorAll('.list-sec')].map((e) => e.textContent)).toEqual(['Folders', 'Files']);
    fireEvent.click(screen.getByRole('button', { name: 'Docs' }));
    await waitFor(() => expect(rowNames()).toEqual(['Inner', 'guide.txt']));
    expect(crumbs()).toBe('My files›Docs');
    fireEvent.doubleClick(screen.getByRole('row', { name: 'Inner' }));
    await screen.findByText('This folder is empty');
    expect(crumbs()).toBe('My files›Docs›Inner');
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Folder path' })).getByText('Docs'));
    await waitFor(() => expect(rowNames()).toEqual(['Inner', 'guide.txt']));
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Folder path' })).getByText('My files'));
    await waitFor(() => expect(rowNames()).toContain('report.pdf'));
  });

  it('searches from a folder and goes back to it', async () => {
    renderSignedIn(token);
    await waitFor(() => expect(rowNames()).toContain('Docs'));
    fireEvent.click(screen.getByRole('button', { name: 'Docs' }));
    await waitFor(() => expect(rowNames()).toEqual(['Inner', 'guide.txt']));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: '  report ' } });
    await screen.findByText('Results for “report”');
    await waitFor(() => expect(rowNames()).toEqual(['report.pdf']));
    fireEvent.click(screen.getByRole('button', { name: 'Back to Docs' }));
    await waitFor(() => expect(rowNames()).toEqual(['Inner', 'guide.txt']));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'nothing-like-this' } });
    await screen.findByText('This folder is empty');
  });

  it('sorts, filters by kind only where the filter shows, and switches to the grid', async () => {
    renderSignedIn(token);
    await waitFor(() => expect(rowNames()).toContain('report.pdf'));
    fireEvent.click(screen.getByRole('button', { name: 'Size' }));
    expect(screen.getByRole('button', { name: 'Size ↑' })).toBeTruthy();
    expect(rowNames().slice(2)).toEqual(['photo.png', 'notes.txt', 'report.pdf']);
    fireEvent.click(screen.getByRole('button', { name: 'Size ↑' }));
    expect(screen.getByRole('button', { name: 'Size ↓' })).toBeTruthy();
    expect(rowNames().slice(2)).toEqual(['report.pdf', 'notes.txt', 'photo.png']);

    fireEvent.change(screen.getByRole('combobox', { name: 'Filter files by type' }), { target: { value: 'pdf' } });
    expect(rowNames().slice(2)).toEqual(['report.pdf']);
    // In the Trash the filter has no control, so it hides nothing there.
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Places' })).getByText('Trash'));
    await waitFor(() => expect(rowNames()).toEqual(['old.pdf']));
    expect(screen.queryByRole('combobox', { name: 'Filter files by type' })).toBeNull();
    expect(screen.getByText('1 item · 7 B. Still using your storage. Empty the Trash to free it up.')).toBeTruthy();
    // Selecting in the Trash shows the rail, without checkboxes or the bulk bar.
    fireEvent.click(screen.getByRole('row', { name: 'old.pdf' }));
    expect(await screen.findByRole('complementary', { name: 'Details' })).toBeTruthy();
    expect(screen.queryByRole('checkbox')).toBeNull();
    expect(screen.queryByRole('toolbar', { name: 'Selection' })).toBeNull();

    fireEvent.click(within(screen.getByRole('navigation', { name: 'Places' })).getByText('My files'));
    await waitFor(() => expect(rowNames()).toContain('report.pdf'));
    fireEvent.click(screen.getByRole('button', { name: 'Grid view' }));
    expect(screen.getAllByRole('gridcell', { name: /report\.pdf|Docs|Empty/ }).length).toBe(3);
    fireEvent.click(screen.getByRole('button', { name: 'List view' }));
    expect(screen.getByRole('row', { name: 'report.pdf' })).toBeTruthy();
  });

  it('selects with click, Ctrl and Shift; the bulk bar and the details rail follow', async () => {
    renderSignedIn(token);
    await waitFor(() => expect(rowNames()).toEqual(['Docs', 'Empty', 'notes.txt', 'photo.png', 'report.pdf']));
    const row = (name: string) => screen.getByRole('row', { name });
    fireEvent.click(row('notes.txt'));
    // The selection's bar takes the filters' place above the list; the list itself is unchanged.
    expect(within(screen.getByRole('toolbar', { name: 'Selection' })).getByText('1 selected')).toBeTruthy();
    expect(screen.queryByRole('combobox', { name: 'Filter files by type' })).toBeNull();
    expect(document.querySelector('.listwrap .bulkbar')).toBeNull();
    // The rail comes in after a double-click's second click would have landed.
    expect(screen.queryByRole('complementary', { name: 'Details' })).toBeNull();
    const rail = () => screen.getByRole('complementary', { name: 'Details' });
    await screen.findByRole('complementary', { name: 'Details' }, { timeout: 2000 });
    expect(within(rail()).getByText('Details')).toBeTruthy();
    expect(within(rail()).getByText('text/plain')).toBeTruthy();
    expect(within(rail()).getByText('My files')).toBeTruthy();
    fireEvent.click(row('Docs'), { ctrlKey: true });
    expect(within(rail()).getByText('Selection')).toBeTruthy();
    expect(screen.getByText('2 selected')).toBeTruthy();
    fireEvent.click(row('report.pdf'), { shiftKey: true });
    // The anchor is Docs (the last click without Shift): Docs to report.pdf.
    expect(screen.getByText('5 selected')).toBeTruthy();
    expect(rail().textContent).toContain('5 items');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select all' }));
    expect(screen.queryByText(/selected$/)).toBeNull();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select photo.png' }));
    expect(screen.getByText('1 selected')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(screen.queryByRole('complementary', { name: 'Details' })).toBeNull();
    expect(screen.getByRole('combobox', { name: 'Filter files by type' })).toBeTruthy();
    // From the keyboard: arrows move and select, Shift extends, Enter opens.
    fireEvent.click(row('Docs'));
    fireEvent.keyDown(row('Docs'), { key: 'ArrowDown' });
    expect(document.activeElement).toBe(row('Empty'));
    fireEvent.keyDown(row('Empty'), { key: 'ArrowDown', shiftKey: true });
    expect(screen.getByText('2 selected')).toBeTruthy();
    fireEvent.keyDown(row('Empty'), { key: 'ArrowUp' });
    fireEvent.keyDown(row('Docs'), { key: 'Enter' });
    await waitFor(() => expect(rowNames()).toEqual(['Inner', 'guide.txt']));
  });

  it('a list that could not be loaded again says so in place of the list and of the rail; Try again brings both back', async () => {
    renderSignedIn(token);
    await waitFor(() => expect(rowNames()).toContain('notes.txt'));
    fireEvent.click(screen.getByRole('row', { name: 'notes.txt' }));
    await screen.findByRole('complementary', { name: 'Details' }, { timeout: 2000 });
    const rail = () => screen.getByRole('complementary', { name: 'Details' });
    await injectFault({ method: 'GET', path: '/api/storage/browse', token, count: 1, status: 500, body: '{"message":"Could not browse."}' });
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() => expect(screen.queryAllByRole('row')).toHaveLength(0));
    const main = screen.getByRole('main');
    expect(within(main).getByRole('alert').textContent).toBe('Could not browse.');
    // The selection stays: the rail says why it cannot show it, and nothing acts on what is not shown.
    expect(within(rail()).getByRole('alert').textContent).toBe('Could not browse.');
    expect(within(rail()).queryByText('text/plain')).toBeNull();
    expect(screen.queryByRole('toolbar', { name: 'Selection' })).toBeNull();
    fireEvent.click(within(rail()).getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(within(rail()).getByText('text/plain')).toBeTruthy());
    expect(rowNames()).toContain('notes.txt');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('1 selected')).toBeTruthy();
  });

  it('Ctrl+A selects every shown item as the header checkbox does, never the window’s text; a text field keeps it', async () => {
    renderSignedIn(token);
    await waitFor(() => expect(rowNames()).toEqual(['Docs', 'Empty', 'notes.txt', 'photo.png', 'report.pdf']));
    const selected = () => screen.getAllByRole('row').filter((r) => r.getAttribute('aria-selected') === 'true').map((r) => r.getAttribute('aria-label'));
    fireEvent.click(screen.getByRole('row', { name: 'notes.txt' }));
    // From a row, and from nowhere in particular (the page itself): the whole list, the default kept from painting text.
    for (const target of [screen.getByRole('row', { name: 'notes.txt' }), document.body]) {
      fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
      expect(fireEvent.keyDown(target, { key: 'a', code: 'KeyA', ctrlKey: true })).toBe(false);
      expect(selected()).toEqual(rowNames());
      expect(screen.getByRole('checkbox', { name: 'Select all' })).toHaveProperty('checked', true);
    }
    // Pressed again it keeps them all (the header checkbox would clear them).
    expect(fireEvent.keyDown(document.body, { key: 'A', code: 'KeyA', ctrlKey: true })).toBe(false);
    expect(selected()).toEqual(rowNames());
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    // In the search box Ctrl+A selects the box's text and no row.
    expect(fireEvent.keyDown(screen.getByRole('searchbox'), { key: 'a', code: 'KeyA', ctrlKey: true })).toBe(true);
    expect(selected()).toEqual([]);
    // An open menu has the keys: nothing is selected and no text either, also where the focus fell to
    // the page.
    fireEvent.contextMenu(screen.getByRole('row', { name: 'Docs' }), { clientX: 40, clientY: 50 });
    for (const target of [within(screen.getByRole('menu')).getAllByRole('menuitem')[0]!, document.body]) {
      expect(fireEvent.keyDown(target, { key: 'a', code: 'KeyA', ctrlKey: true })).toBe(false);
      expect(selected()).toEqual([]);
    }
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    // So does an open dialog (its Try again button gone once its list landed, the focus on the page).
    fireEvent.contextMenu(screen.getByRole('row', { name: 'notes.txt' }), { clientX: 40, clientY: 50 });
    fireEvent.click(within(screen.getByRole('menu')).getByRole('menuitem', { name: 'Move to…' }));
    await screen.findByRole('dialog');
    expect(fireEvent.keyDown(document.body, { key: 'a', code: 'KeyA', ctrlKey: true })).toBe(false);
    expect(selected()).toEqual([]);
  });

  it('a right-click opens the item menu with the window’s own entries', async () => {
    renderSignedIn(token);
    await waitFor(() => expect(rowNames()).toContain('Docs'));
    fireEvent.contextMenu(screen.getByRole('row', { name: 'Docs' }), { clientX: 40, clientY: 50 });
    const menu = screen.getByRole('menu');
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Open' }));
    expect(screen.queryByRole('menu')).toBeNull();
    await waitFor(() => expect(rowNames()).toEqual(['Inner', 'guide.txt']));
    const inner = screen.getByRole('row', { name: 'Inner' });
    inner.focus();
    fireEvent.contextMenu(inner);
    expect(document.activeElement).toBe(within(screen.getByRole('menu')).getByRole('menuitem', { name: 'Open' }));
    act(() => void fireEvent.keyDown(window, { key: 'Escape' }));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(inner);
  });

  it('a reply that is not JSON gives the load’s own sentence; malformed entries are left out', async () => {
    const { token: own } = await newAccount();
    await injectFault({ method: 'GET', path: '/api/storage/browse', token: own, count: 1, status: 200, contentType: 'application/json', body: '<html>oops' });
    await injectFault({
      method: 'GET',
      path: '/api/storage/recent',
      token: own,
      count: 1,
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify({ files: [{ id: 'ok', name: 'kept.txt', size: 'big' }, { id: 7 }, null, 'x'] }),
    });
    renderSignedIn(own);
    expect(await screen.findByText('Could not load your Korvane Drive.')).toBeTruthy();
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Places' })).getByText('Recent'));
    await waitFor(() => expect(rowNames()).toEqual(['kept.txt']));
    expect(within(screen.getByRole('row', { name: 'kept.txt' })).getByText('0 B')).toBeTruthy();
  });
});
