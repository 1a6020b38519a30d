// The refresh schedule (fake timers) and the token races: a reply may only touch the token it was
// sent with, and a refused refresh ends the session.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { HAS_SERVICE, NO_SERVICE_REASON, injectFault, newAccount, revokeToken } from '../../../tests/service';
import { fetchCurrentUser, refreshSessionOutcome, type RefreshOutcome } from '../../api/account';
import { currentToken, setTokenStore, storeToken } from '../../api/session';
import { createStartupStore } from '../../native/tokenStore';
import { SESSION_REFRESH_MS, createSessionRefresher } from './session';

const ann = { email: 'ann@x.example' };
const bob = { email: 'bob@x.example' };

describe('refresh schedule', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('refreshes every six hours while a user is set, restarting when the user changes', async () => {
    vi.useFakeTimers();
    const refresh = vi.fn(async (): Promise<RefreshOutcome> => 'refreshed');
    const refresher = createSessionRefresher({ refresh, onExpired: () => undefined });

    refresher.setUser(ann);
    await vi.advanceTimersByTimeAsync(SESSION_REFRESH_MS - 1);
    expect(refresh).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(refresh).toHaveBeenCalledTimes(1);

    await vi.advanceTimersByTimeAsync(SESSION_REFRESH_MS / 2);
    refresher.setUser(bob);
    await vi.advanceTimersByTimeAsync(SESSION_REFRESH_MS - 1);
    expect(refresh).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(refresh).toHaveBeenCalledTimes(2);

    refresher.setUser(null);
    await vi.advanceTimersByTimeAsync(3 * SESSION_REFRESH_MS);
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  it('ends the session on a refused refresh, unless the user changed while it was out', async () => {
    vi.useFakeTimers();
    let answer: (outcome: RefreshOutcome) => void = () => undefined;
    const refresh = vi.fn(() => new Promise<RefreshOutcome>((resolve) => (answer = resolve)));
    const onExpired = vi.fn();
    const refresher = createSessionRefresher({ refresh, onExpired });

    refresher.setUser(ann);
    await vi.advanceTimersByTimeAsync(SESSION_REFRESH_MS);
    refresher.setUser(bob);
    answer('expired');
    await vi.advanceTimersByTimeAsync(0);
    expect(onExpired).not.toHaveBeenCalled();

    await vi.advanceTimersByTimeAsync(SESSION_REFRESH_MS);
    answer('expired');
    await vi.advanceTimersByTimeAsync(0);
    expect(onExpired).toHaveBeenCalledTimes(1);

    await vi.advanceTimersByTimeAsync(SESSION_REFRESH_MS);
    answer('failed');
    await vi.advanceTimersByTimeAsync(0);
    expect(onExpired).toHaveBeenCalledTimes(1);
    refresher.stop();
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

  it('a refused refresh of the token still held clears it and says so', async () => {
    setTokenStore(createStartupStore());
    const account = await newAccount();
    storeToken(account.token);
    await revokeToken(account.token);
    await expect(refreshSessionOutcome()).resolves.toBe('expired');
    expect(currentToken()).toBeNull();
  });
});
