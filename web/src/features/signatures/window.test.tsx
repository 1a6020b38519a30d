// The send dialog in the window's dialog slot, against the test service: a send that finishes after
// its dialog was closed never closes the send dialog opened meanwhile for another file.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative } from '../../../tests/fakeNative';
import { uploadFile } from '../../../tests/seedAccount';
import { HAS_SERVICE, NO_SERVICE_REASON, newAccount } from '../../../tests/service';
import type { FileRecord } from '../../api/records';
import { createMemoryStore, setTokenStore } from '../../api/session';
import { checkSession } from '../../api/sessionCheck';
import { useMainWindow } from '../../app/context';
import type { Screen } from '../../app/screen';
import { fakeAccount, NO_USAGE, TestWindow } from '../../app/testing';
import { screen as signaturesScreen } from './index';

function openerScreen(files: FileRecord[]): Screen {
  function Opener() {
    const mw = useMainWindow();
    return (
      <>
        {files.map((file) => (
          <button key={file.id} type="button" onClick={() => mw.runItemAction('send-for-signature', { kind: 'file', file })}>
            Send {file.name}
          </button>
        ))}
      </>
    );
  }
  return { id: 'opener', overlays: [Opener] };
}

describe.skipIf(!HAS_SERVICE)(`sending for signature in the window${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  afterEach(() => vi.restoreAllMocks());

  it('a send that lands after its dialog closed leaves the dialog opened meanwhile for another file', async () => {
    const { token } = await newAccount();
    setTokenStore(createMemoryStore(token));
    const a = await uploadFile(token, 'a.pdf', 'application/pdf', '%PDF-1.4');
    const b = await uploadFile(token, 'b.pdf', 'application/pdf', '%PDF-1.4');
    const files = [
      { id: a, name: 'a.pdf', mimeType: 'application/pdf' },
      { id: b, name: 'b.pdf', mimeType: 'application/pdf' },
    ] as FileRecord[];
    installFakeNative();
    const account = fakeAccount(checkSession, { restoreToken: async () => setTokenStore(createMemoryStore(token)) });
    render(<TestWindow screens={[signaturesScreen, openerScreen(files)]} account={account} view={NO_USAGE} />);

    // Hold the last step of a.pdf's send until the test lets it go.
    const realFetch = globalThis.fetch;
    const held: (() => void)[] = [];
    vi.spyOn(globalThis, 'fetch').mockImplementation(async (input, init) => {
      const request = input instanceof Request ? input : null;
      const url = request ? request.url : String(input);
      const method = init?.method ?? request?.method ?? 'GET';
      if (method === 'POST' && /\/signatures\/[^/]+\/send$/.test(url)) await new Promise<void>((go) => held.push(go));
      return realFetch(input, init);
    });

    fireEvent.click(await screen.findByRole('button', { name: 'Send a.pdf' }));
    fireEvent.change(await screen.findByLabelText('Signer 1 email'), { target: { value: 'ann@example.com' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send to 1 signer' }));
    await waitFor(() => expect(held).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'Send b.pdf' }));
    const title = (await screen.findByLabelText('Title')) as HTMLInputElement;
    expect(title.value).toBe('b');
    fireEvent.change(title, { target: { value: 'Lease for Bo' } });
    await act(async () => held.splice(0).forEach((go) => go()));
    await screen.findByText('Sent for signature.');
    expect(screen.getByRole('dialog', { name: 'Send for signature' })).toBeTruthy();
    expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('Lease for Bo');
    // The finished send led to the Signatures page: its list lands before the test ends.
    expect(await screen.findByText(/Awaiting signatures/)).toBeTruthy();
  });
});
