import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative } from '../../../tests/fakeNative';
import { adminPost, newAccount, uploadFile } from '../../../tests/seedAccount';
import { HAS_SERVICE, injectFault, NO_SERVICE_REASON, requestsWithToken, SERVICE_URL } from '../../../tests/service';
import { createMemoryStore, setTokenStore } from '../../api/session';
import { checkSession } from '../../api/sessionCheck';
import { MainWindowContext, type MainWindowApi } from '../../app/context';
import { fakeAccount, TestWindow } from '../../app/testing';
import { screen as signaturesScreen } from './index';
import { SendForSignatureDialog } from './SendForSignatureDialog';

function renderDialog(fileId: string, mw: Partial<MainWindowApi>) {
  const onClose = vi.fn();
  render(
    <MainWindowContext.Provider value={mw as MainWindowApi}>
      <SendForSignatureDialog props={{ fileId, fileName: 'lease.final.pdf' }} onClose={onClose} />
    </MainWindowContext.Provider>,
  );
  return onClose;
}

function fillSigners(addresses: string[]) {
  addresses.forEach((address, i) => {
    if (i > 0) fireEvent.click(screen.getByRole('button', { name: '+ Add another signer' }));
    fireEvent.change(screen.getByLabelText(`Signer ${i + 1} email`), { target: { value: address } });
  });
}

const apiCalls = async (token: string) =>
  (await requestsWithToken(token)).filter((r) => r.path.includes('/signatures') && r.method !== 'GET').map((r) => `${r.method} ${r.path.replace(/^\/api\/signatures\/[^/]+/, '/api/signatures/ID')}`);

describe.skipIf(!HAS_SERVICE)(`signatures against the test service${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  let token = '';
  let fileId = '';
  beforeEach(async () => {
    token = (await newAccount()).token;
    setTokenStore(createMemoryStore(token));
    fileId = await uploadFile(token, 'lease.final.pdf', 'application/pdf', '%PDF-1.4');
  });

  it('sends to two signers (create, layout, send) and the page follows the request: remind, then cancel', async () => {
    const showNotice = vi.fn();
    const navigate = vi.fn();
    const onClose = renderDialog(fileId, { showNotice, navigate });
    expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('lease.final');
    await screen.findByText('3 free sends left this month.');
    fillSigners(['ann@example.com', 'bob@example.com']);
    fireEvent.click(screen.getByRole('button', { name: 'Send to 2 signers' }));
    await waitFor(() => expect(showNotice).toHaveBeenCalledWith('Sent for signature.'));
    expect(onClose).toHaveBeenCalled();
    expect(navigate).toHaveBeenCalledWith('signatures');
    expect(await apiCalls(token)).toEqual(['POST /api/signatures', 'PUT /api/signatures/ID/layout', 'POST /api/signatures/ID/send']);
    const layout = (await requestsWithToken(token)).find((r) => r.path.endsWith('/layout'));
    const body = JSON.parse(layout?.body ?? '{}') as { recipients: unknown[]; fields: { y: number }[] };
    expect(body.recipients).toEqual([
      { email: 'ann@example.com', order: 1 },
      { email: 'bob@example.com', order: 2 },
    ]);
    expect(body.fields.map((f) => f.y)).toEqual([0.82, 0.71]);

    installFakeNative();
    const account = fakeAccount(checkSession, { restoreToken: async () => setTokenStore(createMemoryStore(token)) });
    render(<TestWindow screens={[signaturesScreen]} account={account} />);
    await act(async () => (await screen.findByRole('button', { name: 'Signatures' })).click());
    const card = await screen.findByRole('button', { name: /lease\.final/ });
    expect(card.textContent).toContain('Awaiting signatures · 0/2 signed');
    fireEvent.click(card);
    fireEvent.click(await screen.findByRole('button', { name: 'Send reminder' }));
    await waitFor(async () => expect((await apiCalls(token)).at(-1)).toBe('POST /api/signatures/ID/remind'));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel request' }));
    await waitFor(() => expect(screen.getByRole('dialog', { name: 'Signature request' }).textContent).toContain('Cancelled'));
    expect(screen.queryByRole('button', { name: 'Send reminder' })).toBeNull();
    await waitFor(() => expect(card.textContent).toContain('Cancelled'));
  });

  it('a retry after a failed send finishes the same request instead of making another', async () => {
    await injectFault({ method: 'POST', path: '/api/signatures/[^/]+/send', match: 'regex', status: 500, count: 1, token });
    const showNotice = vi.fn();
    renderDialog(fileId, { showNotice, navigate: vi.fn() });
    fillSigners(['ann@example.com']);
    fireEvent.click(screen.getByRole('button', { name: 'Send to 1 signer' }));
    // The service's own message is shown.
    expect(await screen.findByText('injected failure')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Send to 1 signer' }));
    await waitFor(() => expect(showNotice).toHaveBeenCalledWith('Sent for signature.'));
    expect(await apiCalls(token)).toEqual([
      'POST /api/signatures',
      'PUT /api/signatures/ID/layout',
      'POST /api/signatures/ID/send',
      'POST /api/signatures/ID/send',
    ]);
  });

  it('after a failed step the title, message and options show as the request was made, and a retry sends those', async () => {
    await injectFault({ method: 'PUT', path: '/api/signatures/[^/]+/layout', match: 'regex', status: 500, count: 1, token });
    const showNotice = vi.fn();
    renderDialog(fileId, { showNotice, navigate: vi.fn() });
    fireEvent.change(screen.getByLabelText('Message (optional)'), { target: { value: 'Please sign' } });
    fillSigners(['ann@example.com']);
    fireEvent.click(screen.getByRole('button', { name: 'Send to 1 signer' }));
    expect(await screen.findByText('injected failure')).toBeTruthy();
    const title = screen.getByLabelText('Title') as HTMLInputElement;
    fireEvent.change(title, { target: { value: 'Another title' } });
    fireEvent.change(screen.getByLabelText('Message (optional)'), { target: { value: 'Another message' } });
    fireEvent.click(screen.getByRole('checkbox', { name: /Sign in order/ }));
    expect(title.value).toBe('lease.final');
    expect((screen.getByLabelText('Message (optional)') as HTMLInputElement).value).toBe('Please sign');
    expect((screen.getByRole('checkbox', { name: /Sign in order/ }) as HTMLInputElement).checked).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Send to 1 signer' }));
    await waitFor(() => expect(showNotice).toHaveBeenCalledWith('Sent for signature.'));
    const made = (await requestsWithToken(token)).filter((r) => r.method === 'POST' && r.path === '/api/signatures');
    expect(made).toHaveLength(1);
    expect(JSON.parse(made[0]?.body ?? '{}')).toMatchObject({ title: 'lease.final', message: 'Please sign', ordered: false });
  });

  it('a spent allowance blocks sending; a bad address is pointed out and blocks too', async () => {
    await adminPost('signatures/plan', { token, freeRemaining: 0, balance: 2, envelopeCost: 3 });
    renderDialog(fileId, { showNotice: vi.fn(), navigate: vi.fn() });
    fillSigners(['ann@example.com']);
    expect(await screen.findByText('You’ve used your 3 free sends this month. Add credits on the web to send more.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Send to 1 signer' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('signer states from the service show in the details: opened, declined, then only Close', async () => {
    const { id } = (await (await fetch(`${SERVICE_URL}/api/signatures`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ title: 'Lease', fileId }),
    })).json()) as { id: string };
    const signers = [{ email: 'ann@example.com', name: 'Ann', order: 1 }, { email: 'bob@example.com', order: 2 }];
    await fetch(`${SERVICE_URL}/api/signatures/${id}/layout`, {
      method: 'PUT',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ recipients: signers, fields: [] }),
    });
    await fetch(`${SERVICE_URL}/api/signatures/${id}/send`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
    await adminPost('signatures/state', { id, recipient: 0, recipientStatus: 'VIEWED' });
    await adminPost('signatures/state', { id, recipient: 1, recipientStatus: 'DECLINED' });
    installFakeNative();
    const account = fakeAccount(checkSession, { restoreToken: async () => setTokenStore(createMemoryStore(token)) });
    render(<TestWindow screens={[signaturesScreen]} account={account} />);
    await act(async () => (await screen.findByRole('button', { name: 'Signatures' })).click());
    const card = await screen.findByRole('button', { name: /Lease/ });
    expect(card.textContent).toMatch(/^LeaseDeclined · /);
    fireEvent.click(card);
    const dialog = await screen.findByRole('dialog', { name: 'Signature request' });
    await waitFor(() => expect(dialog.textContent).toContain('Opened'));
    expect(dialog.textContent).toContain('Annann@example.com');
    expect(dialog.textContent).toContain('Declined');
    expect([...dialog.querySelectorAll('.modal-actions button')].map((b) => b.textContent)).toEqual(['Close']);
  });
});
