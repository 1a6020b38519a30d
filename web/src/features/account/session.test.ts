// The window's refresh schedule (fake timers) and the token races: a reply may only touch the token it was
// sent with, and a refused refresh ends the session.
import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { HAS_SERVICE, NO_SERVICE_REASON, injectFault, newAccount, revokeToken } from '../../../tests/service';
import { fetchCurrentUser, refreshSessionOutcome, type RefreshOutcome } from '../../api/account';
import type { UserRecord } from '../../api/records';
import { checkSession } from '../../api/sessionCheck';
import { SESSION_REFRESH_MS, useAccount, type AccountDeps } from '../../app/useAccount';
import { currentToken, setTokenStore, storeToken } from '../../api/session';
import { createStartupStore } from '../../native/tokenStore';

const ann: UserRecord = { email: 'ann@x.example' };
const bob: UserRecord = { email: 'bob@x.example' };

function deps(refresh: () => Promise<RefreshOutcome>, user: UserRecord | null = ann): AccountDeps {
  return {
    restoreToken: async () => undefined,
    check: async () => (user ? { kind: 'user', user } : { kind: 'signed-out' }),
    refresh,
    ping: () => undefined,
  };
}

describe('refresh schedule', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('one refresh at start, then every six hours; a sign-in restarts the interval; none signed out', async () => {
    vi.useFakeTimers();
    const refresh = vi.fn(async (): Promise<RefreshOutcome> => 'refreshed');
    const { result } = renderHook(() => useAccount(deps(refresh)));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.session.user).toEqual(ann);
    expect(refresh).toHaveBeenCalledTimes(1);

    await act(() => vi.advanceTimersByTimeAsync(SESSION_REFRESH_MS));
    expect(refresh).toHaveBeenCalledTimes(2);
    await act(() => vi.advanceTimersByTimeAsync(SESSION_REFRESH_MS / 2));
    act(() => result.current.signedIn(bob));
    await act(() => vi.advanceTimersByTimeAsync(SESSION_REFRESH_MS - 1));
    expect(refresh).toHaveBeenCalledTimes(2);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(refresh).toHaveBeenCalledTimes(3);

    await act(() => result.current.signOut([]));
    await act(() => vi.advanceTimersByTimeAsync(3 * SESSION_REFRESH_MS));
    expect(refresh).toHaveBeenCalledTimes(3);
  });

  it('a refused refresh ends the session, unless another session began while it was out', async () => {
    vi.useFakeTimers();
    let answer: (outcome: RefreshOutcome) => void = () => undefined;
    const refresh = vi.fn(() => new Promise<RefreshOutcome>((resolve) => (answer = resolve)));
    const onExpired = vi.fn();
    const { result } = renderHook(() => useAccount(deps(refresh), onExpired));
    await act(() => vi.advanceTimersByTimeAsync(0));
    act(() => result.current.signedIn(bob));
    await act(async () => answer('expired'));
    expect(onExpired).not.toHaveBeenCalled();

    await act(() => vi.advanceTimersByTimeAsync(SESSION_REFRESH_MS));
    await act(async () => answer('failed'));
    expect(onExpired).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(SESSION_REFRESH_MS));
    await act(async () => answer('expired'));
    expect(onExpired).toHaveBeenCalledTimes(1);
  });
});

describe.skipIf(!HAS_SERVICE)(`token races ${HAS_SERVICE ? '' : NO_SERVICE_REASON}`, () => {
  const slow = (path: string, token: string) =>
    injectFault({ path: `/api${path}`, delayMs: 300, token });

  it('a refresh answered after another sign-in leaves the new token alone', async () => {
    setTokenStore(createStartupStore());
    const first = await newAccount();
    const second = await newAccount();
    storeToken(first.token);
    await slow('/auth/desktop/refresh', first.token);
    const pending = refreshSessionOutcome();
    storeToken(second.token);
    await expect(pending).resolves.toBe('stale');
    expect(currentToken()).toBe(second.token);
  });

  it('a 401 that lands after sign-out and a new sign-in does not clear the new token', async () => {
    setTokenStore(createStartupStore());
    const first = await newAccount();
    const second = await newAccount();
    storeToken(first.token);
    await slow('/auth/me', first.token);
    const pending = fetchCurrentUser();
    await revokeToken(first.token);
    storeToken(second.token);
    await expect(pending).resolves.toBeNull();
    expect(currentToken()).toBe(second.token);
  });

  it('a start check refused after another sign-in leaves the new token alone', async () => {
    setTokenStore(createStartupStore());
    const first = await newAccount();
    const second = await newAccount();
    storeToken(first.token);
    await slow('/auth/me', first.token);
    const pending = checkSession();
    await revokeToken(first.token);
    storeToken(second.token);
    await expect(pending).resolves.toEqual({ kind: 'signed-out' });
    expect(currentToken()).toBe(second.token);
  });

  it('a refused refresh of the token still held clears it and says so', async () => {
    setTokenStore(createStartupStore());
    const account = await newAccount();
    storeToken(account.token);
    await revokeToken(account.token);
    await expect(refreshSessionOutcome()).resolves.toBe('expired');
    expect(currentToken()).toBeNull();
  });
});
