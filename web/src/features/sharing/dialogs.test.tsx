// The share and members dialogs against the test service's real sharing routes.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HAS_SERVICE, NO_SERVICE_REASON, SERVICE_URL, injectFault, newAccount, requestsWithToken, seedFile } from '../../../tests/service';
import * as drive from '../../api/drive';
import { setTokenStore, storeToken } from '../../api/session';
import { addMember, shareFile, shareFolder } from '../../api/sharing';
import { createStartupStore } from '../../native/tokenStore';
import { MembersDialog } from './MembersDialog';
import { ShareDialog } from './ShareDialog';

let token = '';

async function sent(method: string, pathPart: string): Promise<string[]> {
  const log = await requestsWithToken(token);
  return log.filter((r) => r.method === method && r.path.includes(pathPart)).map((r) => r.body ?? '');
}

function recorder() {
  const notices: string[] = [];
  return { notices, onNotice: (t: string) => notices.push(t), onChanged: vi.fn(), onClose: vi.fn() };
}

/** A clipboard whose writes wait until the test answers them. */
function pendingClipboard() {
  const writes: { text: string; answer: (ok: boolean) => void }[] = [];
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText: (text: string) =>
        new Promise<void>((resolve, reject) => writes.push({ text, answer: (ok) => (ok ? resolve() : reject(new Error('denied'))) })),
    },
  });
  return writes;
}

describe.skipIf(!HAS_SERVICE)(`sharing dialogs${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  beforeEach(async () => {
    setTokenStore(createStartupStore());
    token = (await newAccount()).token;
    storeToken(token);
  });
  afterEach(() => {
    delete (navigator as { clipboard?: unknown }).clipboard;
  });

  it('creates a link for an item that was not shared, then saves settings', async () => {
    const id = await seedFile(token, { name: 'a.txt' });
    const r = recorder();
    render(<ShareDialog target={{ id, name: 'a.txt', isFolder: false, shared: false }} {...r} />);
    expect(screen.getByText('Create a link so anyone can view this file.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Create link' }));
    await screen.findByText('Anyone with the link can view this file.');
    expect(r.notices).toEqual(['Share link created.']);
    const linkField = screen.getByLabelText('Link') as HTMLInputElement;
    expect(linkField.value).toMatch(new RegExp(`^${SERVICE_URL}/s/[0-9a-f]+$`));
    fireEvent.change(screen.getByLabelText('Password (optional)'), { target: { value: 'secret' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    await screen.findByText(/Password protected\./);
    expect(r.notices).toEqual(['Share link created.', 'Share settings saved.']);
    expect(await sent('POST', `/files/${id}/share`)).toEqual(['{"expiresInDays":0}', '{"expiresInDays":0,"password":"secret"}']);
    expect(r.onChanged).toHaveBeenCalledTimes(2);
  });

  it('waits for the current link before anything can be saved, and keeps its expiry and password', async () => {
    const id = await seedFile(token, { name: 'a.txt' });
    await shareFile(id, { expiresInDays: 30, password: 'pw' });
    await injectFault({ method: 'POST', path: `/api/storage/files/${id}/share`, delayMs: 400, token });
    const r = recorder();
    render(<ShareDialog target={{ id, name: 'a.txt', isFolder: false, shared: true }} {...r} />);
    const save = screen.getByRole('button', { name: 'Save changes' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.click(save);
    const expiry = (await waitFor(() => {
      const field = screen.getByLabelText('Expires') as HTMLInputElement;
      if (field.value === '') throw new Error('not loaded');
      return field;
    }));
    // The service counts today as the first of the 30 days.
    const expected = new Date(Date.now() + 29 * 86_400_000).toISOString().slice(0, 10);
    expect(expiry.value).toBe(expected);
    expect(screen.getByText(/Password protected\./)).toBeTruthy();
    expect(await sent('POST', `/files/${id}/share`)).toEqual(['{"expiresInDays":30,"password":"pw"}', '']);

    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    expect((screen.getByLabelText('Password (optional)') as HTMLInputElement).placeholder).toBe('Password will be removed on save');
    fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    await waitFor(() => expect(r.notices).toEqual(['Share settings saved.']));
    const last = (await sent('POST', `/files/${id}/share`)).at(-1)!;
    expect(JSON.parse(last)).toMatchObject({ removePassword: true });
    expect(last).not.toContain('"password"');
  });

  it('a link that could not be loaded is said in its place: nothing can be saved until Try again loaded it', async () => {
    const id = await seedFile(token, { name: 'a.txt' });
    await shareFile(id, { expiresInDays: 30 });
    await injectFault({ method: 'POST', path: `/api/storage/files/${id}/share`, status: 500, body: '{"message":"Down for a moment."}', token });
    const r = recorder();
    render(<ShareDialog target={{ id, name: 'a.txt', isFolder: false, shared: true }} {...r} />);
    expect((await screen.findByRole('alert')).textContent).toBe('Down for a moment.');
    expect(screen.queryByLabelText('Link')).toBeNull();
    // Saving now would drop the expiry the user never saw.
    for (const name of ['Save changes', 'Stop sharing']) {
      expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
    }
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect((screen.getByLabelText('Link') as HTMLInputElement).value).toContain('/s/'));
    expect(screen.queryByRole('alert')).toBeNull();
    expect((screen.getByLabelText('Expires') as HTMLInputElement).value).not.toBe('');
    expect((screen.getByRole('button', { name: 'Save changes' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('a people list that could not be loaded is said in its place, not as nobody; Try again lists them', async () => {
    await drive.createFolder('Team');
    const folder = (await drive.browseFolder()).folders[0]!;
    await addMember(folder.id, 'ann@example.com');
    await injectFault({ method: 'GET', path: `/api/storage/folders/${folder.id}/members`, status: 500, body: '{}', token });
    render(<MembersDialog folder={{ id: folder.id, name: 'Team', shared: false }} user={null} {...recorder()} />);
    expect((await screen.findByRole('alert')).textContent).toBe('Could not load the people list.');
    expect(screen.queryByText(/No one else has access yet/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByRole('button', { name: 'Cancel invite of ann@example.com' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('refuses a past expiry date, and closes on "Stop sharing" only once the service agreed', async () => {
    const id = await seedFile(token, { name: 'a.txt' });
    await shareFile(id);
    const r = recorder();
    render(<ShareDialog target={{ id, name: 'a.txt', isFolder: false, shared: true }} {...r} />);
    await waitFor(() => expect((screen.getByLabelText('Link') as HTMLInputElement).value).toContain('/s/'));
    fireEvent.change(screen.getByLabelText('Expires'), { target: { value: '2001-01-01' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    expect(screen.getByRole('alert').textContent).toBe('Choose a future expiry date, or leave it empty for no expiry.');
    expect((await sent('POST', `/files/${id}/share`)).length).toBe(2);

    await injectFault({ method: 'DELETE', path: `/api/storage/files/${id}/share`, status: 500, body: '{"message":"Nope."}', token });
    fireEvent.click(screen.getByRole('button', { name: 'Stop sharing' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Could not stop sharing.'));
    expect(r.onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Stop sharing' }));
    await waitFor(() => expect(r.onClose).toHaveBeenCalled());
    expect(r.notices).toEqual(['Sharing stopped.']);
  });

  it('reads "Copied" only after the clipboard accepted the link', async () => {
    const writes = pendingClipboard();
    const id = await seedFile(token, { name: 'a.txt' });
    await shareFile(id);
    render(<ShareDialog target={{ id, name: 'a.txt', isFolder: false, shared: true }} {...recorder()} />);
    const copy = screen.getByRole('button', { name: 'Copy' }) as HTMLButtonElement;
    expect(copy.disabled).toBe(true);
    await waitFor(() => expect(copy.disabled).toBe(false));
    fireEvent.click(copy);
    expect(writes[0]?.text).toMatch(/\/s\/[0-9a-f]+$/);
    expect(copy.textContent).toBe('Copy');
    await act(async () => writes[0]!.answer(false));
    expect(copy.textContent).toBe('Copy');
    fireEvent.click(copy);
    await act(async () => writes[1]!.answer(true));
    expect(copy.textContent).toBe('Copied');
  });

  it('invites several people in order; a failure keeps the text and the earlier invites', async () => {
    await drive.createFolder('Team');
    const folder = (await drive.browseFolder()).folders[0]!;
    await addMember(folder.id, 'b@x.example');
    await addMember(folder.id, 'b@x.example', 'EDITOR'); // an open invite is sent again, not doubled
    const r = recorder();
    render(<MembersDialog folder={{ id: folder.id, name: 'Team', shared: false }} user={{ email: 'me@x.example', name: 'me' }} {...r} />);
    await screen.findByText('b@x.example', { selector: '.mname' });
    expect(screen.getByText('You')).toBeTruthy();
    expect(screen.getByText('M')).toBeTruthy();
    const field = screen.getByLabelText('Invite by email') as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'a@x.example, not-an-address c@x.example' } });
    fireEvent.click(screen.getByRole('button', { name: 'Invite' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Enter a valid email address.'));
    expect(field.value).toBe('a@x.example, not-an-address c@x.example');
    await screen.findByText('a@x.example', { selector: '.mname' });
    expect(screen.getAllByText('b@x.example', { selector: '.mname' })).toHaveLength(1);
    expect((await sent('POST', `/folders/${folder.id}/members`)).map((b) => JSON.parse(b).email)).toEqual([
      'b@x.example',
      'b@x.example',
      'a@x.example',
      'not-an-address',
    ]);

    fireEvent.change(field, { target: { value: 'c@x.example d@x.example e@x.example' } });
    fireEvent.click(screen.getByRole('button', { name: 'Invite' }));
    await waitFor(() => expect(r.notices).toEqual(['Invited 3 people.']));
    expect(field.value).toBe('');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('Enter during a running invite run starts no second one', async () => {
    await drive.createFolder('Team');
    const folder = (await drive.browseFolder()).folders[0]!;
    await injectFault({ method: 'POST', path: `/api/storage/folders/${folder.id}/members`, delayMs: 300, token });
    const r = recorder();
    render(<MembersDialog folder={{ id: folder.id, name: 'Team' }} user={null} {...r} />);
    const field = screen.getByLabelText('Invite by email');
    fireEvent.change(field, { target: { value: 'a@x.example' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(r.notices).toEqual(['Invited a@x.example.']));
    expect((await sent('POST', `/folders/${folder.id}/members`)).length).toBe(1);
  });

  it('lists invites as pending, cancels them by id, and treats members without an account as invites', async () => {
    await drive.createFolder('Team');
    const folder = (await drive.browseFolder()).folders[0]!;
    await addMember(folder.id, 'p@x.example', 'EDITOR');
    const r = recorder();
    const view = render(<MembersDialog folder={{ id: folder.id, name: 'Team' }} user={null} {...r} />);
    await screen.findByText('Pending');
    expect(screen.queryByText('Owner')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Resend' }));
    await waitFor(() => expect(r.notices).toEqual(['Invite resent to p@x.example.']));
    expect(JSON.parse((await sent('POST', `/folders/${folder.id}/members`)).at(-1)!)).toEqual({ email: 'p@x.example', role: 'EDITOR' });
    fireEvent.click(screen.getByTitle('Cancel invite'));
    await screen.findByText('No one else has access yet. Invite people above to collaborate.');
    expect(r.notices.at(-1)).toBe('Invite cancelled.');
    view.unmount();

    // A member that is neither pending nor tied to an account: removing it cancels its invite.
    await addMember(folder.id, 'q@x.example');
    const invite = (await (await fetch(`${SERVICE_URL}/api/storage/folders/${folder.id}/members`, { headers: { Authorization: `Bearer ${token}` } })).json()) as { id: string; email: string }[];
    const q = invite.find((m) => m.email === 'q@x.example')!;
    await injectFault({
      method: 'GET',
      path: `/api/storage/folders/${folder.id}/members`,
      status: 200,
      body: JSON.stringify([{ id: q.id, email: 'q@x.example', role: 'VIEWER', pending: false }]),
      token,
    });
    render(<MembersDialog folder={{ id: folder.id, name: 'Team' }} user={null} {...r} />);
    await screen.findByText('q@x.example', { selector: '.mname' });
    // The first cancel's notice is already there: wait for this cancel's own.
    const noticesBefore = r.notices.length;
    fireEvent.click(screen.getByTitle('Cancel invite'));
    await waitFor(() => expect(r.notices.slice(noticesBefore)).toEqual(['Invite cancelled.']));
    expect((await sent('DELETE', `/folders/${folder.id}/invites/${q.id}`)).length).toBe(1);
  });

  it('"Copy link" of a shared folder stays off until its link has loaded', async () => {
    await drive.createFolder('Team');
    const folder = (await drive.browseFolder()).folders[0]!;
    await shareFolder(folder.id);
    await injectFault({ method: 'POST', path: `/api/storage/folders/${folder.id}/share`, delayMs: 400, token });
    render(<MembersDialog folder={{ id: folder.id, name: 'Team', shared: true }} user={null} {...recorder()} />);
    const copy = screen.getByRole('button', { name: 'Copy link' }) as HTMLButtonElement;
    expect(copy.disabled).toBe(true);
    await waitFor(() => expect(copy.disabled).toBe(false));
  });

  it('turns the folder link on and off; "Copy link" waits for a link', async () => {
    const writes = pendingClipboard();
    await drive.createFolder('Team');
    const folder = (await drive.browseFolder()).folders[0]!;
    const r = recorder();
    render(<MembersDialog folder={{ id: folder.id, name: 'Team', shared: false }} user={null} {...r} />);
    expect(screen.getByText('Restricted')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Create link' }));
    await screen.findByText('Anyone with the link');
    const copy = screen.getByRole('button', { name: 'Copy link' }) as HTMLButtonElement;
    fireEvent.click(copy);
    await act(async () => writes[0]!.answer(true));
    expect(copy.textContent).toBe('Copied');
    expect(writes[0]?.text).toMatch(/\/s\/[0-9a-f]+$/);
    fireEvent.click(screen.getByRole('button', { name: 'Turn off' }));
    await screen.findByText('Restricted');
    expect(r.notices).toEqual(['Link created. Anyone with it can view.', 'Link turned off.']);
    expect(await sent('POST', `/folders/${folder.id}/share`)).toEqual(['{"expiresInDays":0}']);
  });
});
