// The settings dialog's account pieces against the test service: two-step set-up and its recovery
// codes, the e-mail-in address and deleting the account.
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative } from '../../../tests/fakeNative';
import { HAS_SERVICE, NO_SERVICE_REASON, newSignInAccount } from '../../../tests/service';
import { setTokenStore, storeToken } from '../../api/session';
import { createStartupStore } from '../../native/tokenStore';
import { Sidebar } from './Sidebar';

describe.skipIf(!HAS_SERVICE)(`account security with the service ${HAS_SERVICE ? '' : NO_SERVICE_REASON}`, () => {
  beforeEach(() => setTokenStore(createStartupStore()));

  async function openSettings(onSignOut = vi.fn()) {
    installFakeNative({ 'plugin:dialog|message': true });
    const account = await newSignInAccount('pass-word');
    storeToken(account.token);
    render(
      <Sidebar
        route="files"
        user={{ email: account.email, name: 'Pat' }}
        usage={{ used: 0, limit: 1000 }}
        breakdown={null}
        onRoute={vi.fn()}
        onUpload={vi.fn()}
        onSignIn={vi.fn()}
        onSignOut={onSignOut}
        onChanged={vi.fn()}
      />,
    );
    await userEvent.click(screen.getByRole('button', { name: 'Settings' }));
    return account;
  }

  it('set-up shows the key, Confirm turns it on with codes that no stray Escape can close', async () => {
    await openSettings();
    await userEvent.click(await screen.findByRole('button', { name: 'Set up' }));
    expect(await screen.findByAltText('Two-factor QR code')).toBeTruthy();
    expect(screen.getByText('JBSWY3DPEHPK3PXP')).toBeTruthy();
    const confirm = screen.getByRole('button', { name: 'Confirm' }) as HTMLButtonElement;
    await userEvent.type(screen.getByLabelText('6-digit code'), '12345');
    expect(confirm.disabled).toBe(true);
    await userEvent.type(screen.getByLabelText('6-digit code'), '6');
    await userEvent.click(confirm);
    await screen.findByText(/Save these recovery codes somewhere safe/);
    expect(document.querySelectorAll('.rc-codes code')).toHaveLength(8);
    await screen.findByText('Two-factor authentication is on');
    expect(screen.getByText('8 recovery codes left.')).toBeTruthy();

    await userEvent.keyboard('{Escape}');
    expect(screen.getByRole('dialog', { name: 'Settings' })).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(screen.queryByRole('dialog', { name: 'Settings' })).toBeNull();
  });

  it('shows the e-mail-in address', async () => {
    await openSettings();
    expect(await screen.findByText('Your email-in address')).toBeTruthy();
    expect(document.querySelector('.ei-addr')!.textContent).toMatch(/@in\.korvane\.example$/);
  });

  it('deleting the account closes both dialogs and signs out', async () => {
    const onSignOut = vi.fn();
    await openSettings(onSignOut);
    await userEvent.click(screen.getByRole('button', { name: /Delete account/ }));
    const remove = screen.getByRole('button', { name: 'Delete my account' }) as HTMLButtonElement;
    expect(remove.disabled).toBe(true);
    await userEvent.type(screen.getByPlaceholderText('Your password'), 'wrong');
    await userEvent.click(remove);
    expect(await screen.findByText('Could not delete your account.')).toBeTruthy();
    await userEvent.clear(screen.getByPlaceholderText('Your password'));
    await userEvent.type(screen.getByPlaceholderText('Your password'), 'pass-word');
    await userEvent.click(screen.getByRole('button', { name: 'Delete my account' }));
    await waitFor(() => expect(onSignOut).toHaveBeenCalled());
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
