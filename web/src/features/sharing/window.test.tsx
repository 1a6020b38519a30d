// The sharing dialogs in the window's dialog slot, against the test service: a reply that lands after
// its dialog closed touches only its own dialog, and still reaches the window (toast and reload).
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative } from '../../../tests/fakeNative';
import { HAS_SERVICE, NO_SERVICE_REASON, newAccount, seedFile } from '../../../tests/service';
import type { FileRecord } from '../../api/records';
import { createMemoryStore, setTokenStore } from '../../api/session';
import { shareFile } from '../../api/sharing';
import { checkSession } from '../../api/sessionCheck';
import { useMainWindow } from '../../app/context';
import type { Screen } from '../../app/screen';
import { fakeAccount, NO_USAGE, TestWindow } from '../../app/testing';
import { screen as sharingScreen } from './index';

/** Holds back the requests that match until the test lets them go. */
function holdRequests(matches: (url: string, method: string) => boolean) {
  const realFetch = globalThis.fetch;
  const held: (() => void)[] = [];
  vi.spyOn(globalThis, 'fetch').mockImplementation(async (input, init) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const method = init?.method ?? (input instanceof Request ? input.method : 'GET');
    if (matches(url, method)) await new Promise<void>((resolve) => held.push(resolve));
    return realFetch(input, init);
  });
  return { held, release: () => held.splice(0).forEach((go) => go()) };
}

function openerScreen(files: FileRecord[], load: () => Promise<unknown>): Screen {
  function Opener() {
    const mw = useMainWindow();
    return (
      <>
        {files.map((file) => (
          <button key={file.id} type="button" onClick={() => mw.runItemAction('share', { kind: 'file', file })}>
            Share {file.name}
          </button>
        ))}
      </>
    );
  }
  return { id: 'opener', routes: { files: { component: () => null, load } }, overlays: [Opener] };
}

describe.skipIf(!HAS_SERVICE)(`sharing in the window${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  let token = '';
  let files: FileRecord[] = [];
  const load = vi.fn(async () => null);

  beforeEach(async () => {
    token = (await newAccount()).token;
    setTokenStore(createMemoryStore(token));
    const a = await seedFile(token, { name: 'a.txt' });
    const b = await seedFile(token, { name: 'b.txt' });
    await shareFile(a);
    files = [
      { id: a, name: 'a.txt', shared: true },
      { id: b, name: 'b.txt', shared: false },
    ] as FileRecord[];
    installFakeNative();
    load.mockClear();
    const account = fakeAccount(checkSession, { restoreToken: async () => setTokenStore(createMemoryStore(token)) });
    render(<TestWindow screens={[sharingScreen, openerScreen(files, load)]} account={account} view={NO_USAGE} />);
    await waitFor(() => expect(load).toHaveBeenCalled());
  });
  afterEach(() => vi.restoreAllMocks());

  it('"Stop sharing" that ends after its dialog closed leaves the dialog opened meanwhile for another item', async () => {
    const gate = holdRequests((url, method) => method === 'DELETE' && url.includes(`/storage/files/${files[0]!.id}/share`));
    fireEvent.click(await screen.findByRole('button', { name: 'Share a.txt' }));
    const stop = (await screen.findByRole('button', { name: 'Stop sharing' })) as HTMLButtonElement;
    await waitFor(() => expect(stop.disabled).toBe(false));
    fireEvent.click(stop);
    await waitFor(() => expect(gate.held).toHaveLength(1));
    fireEvent.click(screen.getAllByRole('button', { name: 'Close' }).at(-1)!);
    fireEvent.click(screen.getByRole('button', { name: 'Share b.txt' }));
    const dialog = await screen.findByRole('dialog', { name: 'Share b.txt' });
    fireEvent.change(screen.getByLabelText('Password (optional)'), { target: { value: 'typed' } });
    const loadsBefore = load.mock.calls.length;
    await act(async () => gate.release());
    await screen.findByText('Sharing stopped.');
    await waitFor(() => expect(load.mock.calls.length).toBeGreaterThan(loadsBefore));
    expect(screen.getByRole('dialog', { name: 'Share b.txt' })).toBe(dialog);
    expect((screen.getByLabelText('Password (optional)') as HTMLInputElement).value).toBe('typed');
  });

  it('a link created after its dialog closed still shows its toast and reloads the list', async () => {
    const gate = holdRequests((url, method) => method === 'POST' && url.includes(`/storage/files/${files[1]!.id}/share`));
    fireEvent.click(await screen.findByRole('button', { name: 'Share b.txt' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Create link' }));
    await waitFor(() => expect(gate.held).toHaveLength(1));
    fireEvent.click(screen.getAllByRole('button', { name: 'Close' }).at(-1)!);
    expect(screen.queryByRole('dialog')).toBeNull();
    const loadsBefore = load.mock.calls.length;
    await act(async () => gate.release());
    await screen.findByText('Share link created.');
    await waitFor(() => expect(load.mock.calls.length).toBeGreaterThan(loadsBefore));
  });
});
