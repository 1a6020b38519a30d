// The sign-in dialog against the test service: field messages, the second-factor step with a pasted
// code, a wrong code, the remembered e-mail and closing while a browser attempt waits.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HAS_SERVICE, NO_SERVICE_REASON, newSignInAccount, requestLog } from '../../../tests/service';
import { currentToken, setTokenStore } from '../../api/session';
import { createStartupStore } from '../../native/tokenStore';
import { initTokenStore } from '../../native/tokenInit';
import { installFakeNative, rejectWith } from '../../../tests/fakeNative';
import { setBrowserSignInBridge } from './browserSignIn';
import { CodeInput } from './CodeInput';
import { SignInDialog, TOKEN_NOT_SAVED_TEXT } from './SignInDialog';

beforeEach(() => setTokenStore(createStartupStore()));
afterEach(() => setBrowserSignInBridge(null));

function renderDialog() {
  const onSignedIn = vi.fn();
  const onClose = vi.fn();
  render(<SignInDialog onClose={onClose} onSignedIn={onSignedIn} />);
  return { onSignedIn, onClose };
}

async function loginRequests(email: string) {
  return (await requestLog()).filter((r) => r.path === '/api/auth/desktop/login' && (r.body ?? '').includes(email));
}

describe('sign-in dialog', () => {
  it('an empty form sends nothing and shows both field messages', async () => {
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    renderDialog();
    await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(screen.getByText('Enter a valid email address.')).toBeTruthy();
    expect(screen.getByText('Password must be at least 4 characters.')).toBeTruthy();
    expect(fetchSpy).not.toHaveBeenCalled();
    fetchSpy.mockRestore();
  });

  it('opens with the remembered e-mail and the box ticked', () => {
    window.localStorage.setItem('kx:si:email', 'ann@x.example');
    renderDialog();
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('ann@x.example');
    expect((screen.getByRole('checkbox') as HTMLInputElement).checked).toBe(true);
  });

  it('closing while a browser attempt waits ends it', async () => {
    let unlistened = false;
    setBrowserSignInBridge({
      openUrl: async () => null,
      startLoopback: async () => 4567,
      onCallback: () => () => {
        unlistened = true;
      },
    });
    const { onClose } = renderDialog();
    await userEvent.click(screen.getByRole('button', { name: 'Sign in with Google or Microsoft' }));
    const close = screen.getByRole('button', { name: 'Close' }) as HTMLButtonElement;
    expect(close.disabled).toBe(false);
    await userEvent.click(close);
    expect(onClose).toHaveBeenCalled();
    await waitFor(() => expect(unlistened).toBe(true));
  });
});

describe.skipIf(!HAS_SERVICE)(`sign-in dialog with the service ${HAS_SERVICE ? '' : NO_SERVICE_REASON}`, () => {
  it('a second-factor account: a pasted code verifies at once; a wrong one keeps the digits', async () => {
    const account = await newSignInAccount('pass-word', '123456');
    const { onSignedIn } = renderDialog();
    await userEvent.type(screen.getByLabelText('Email'), account.email);
    await userEvent.type(screen.getByLabelText('Password'), 'pass-word');
    await userEvent.click(screen.getByRole('checkbox'));
    await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await screen.findByText('Two-step verification');
    expect(currentToken()).toBeNull();
    expect(window.localStorage.getItem('kx:si:email')).toBeNull();

    const boxes = () => screen.getAllByRole('textbox') as HTMLInputElement[];
    act(() => {
      fireEvent.paste(boxes()[2]!, { clipboardData: { getData: () => '654 321' } });
    });
    expect(await screen.findByText('Invalid code.')).toBeTruthy();
    expect(boxes().map((box) => box.value).join('')).toBe('654321');

    act(() => {
      fireEvent.paste(boxes()[2]!, { clipboardData: { getData: () => '123 456' } });
    });
    await waitFor(() => expect(onSignedIn).toHaveBeenCalledWith(expect.objectContaining({ email: account.email })));
    expect(currentToken()).toBe(account.token);
    expect(window.localStorage.getItem('kx:si:email')).toBe(account.email);
  });

  it('a 4-character password is sent, a 3-character one is not', async () => {
    const account = await newSignInAccount('abcd');
    const { onSignedIn } = renderDialog();
    await userEvent.type(screen.getByLabelText('Email'), account.email);
    await userEvent.type(screen.getByLabelText('Password'), 'abc{Enter}');
    expect(await loginRequests(account.email)).toHaveLength(0);
    await userEvent.type(screen.getByLabelText('Password'), 'd{Enter}');
    await waitFor(() => expect(onSignedIn).toHaveBeenCalled());
    expect(await loginRequests(account.email)).toHaveLength(1);
    expect(window.localStorage.getItem('kx:si:email')).toBeNull();
  });

  it('a keychain that does not keep the token: the window opens for this run and says so', async () => {
    const account = await newSignInAccount('pass-word');
    installFakeNative({ token_get: null, token_set: rejectWith('The keyring is locked.') });
    setTokenStore(await initTokenStore());
    const { onSignedIn } = renderDialog();
    await userEvent.type(screen.getByLabelText('Email'), account.email);
    await userEvent.type(screen.getByLabelText('Password'), 'pass-word{Enter}');
    await waitFor(() => expect(onSignedIn).toHaveBeenCalledWith(expect.objectContaining({ email: account.email }), TOKEN_NOT_SAVED_TEXT));
    expect(currentToken()).toBe(account.token);
  });
});

describe('code boxes', () => {
  it('typing the digit a selected box already holds moves on to the next box', async () => {
    function Boxes() {
      const [value, setValue] = useState('12');
      return <CodeInput value={value} onChange={setValue} onComplete={() => undefined} />;
    }
    render(<Boxes />);
    const boxes = screen.getAllByRole('textbox') as HTMLInputElement[];
    await userEvent.click(boxes[1]!);
    expect(document.activeElement).toBe(boxes[1]);
    await userEvent.keyboard('2');
    expect(boxes.map((b) => b.value).join('')).toBe('12');
    expect(document.activeElement).toBe(boxes[2]);
  });
});

