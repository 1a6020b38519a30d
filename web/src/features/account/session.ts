// The session: the start check, the refresh schedule and sign-out.
import { fetchCurrentUser, refreshSessionOutcome, type RefreshOutcome } from '../../api/account';
import type { UserRecord } from '../../api/records';
import { clearToken } from '../../api/session';
import { initTokenStore } from '../../native/tokenInit';

export const SESSION_REFRESH_MS = 21_600_000;

/**
 * Restores the stored token and asks who it belongs to. A user is followed by one refresh, not
 * awaited; onExpired runs when that refresh finds the token refused. Null: the sign-in dialog opens.
 */
export async function startSession(onExpired: () => void = () => undefined): Promise<UserRecord | null> {
  await initTokenStore();
  const user = await fetchCurrentUser();
  if (user) {
    void refreshSessionOutcome().then((outcome) => {
      if (outcome === 'expired') onExpired();
    });
  }
  return user;
}

export function signOut(): void {
  clearToken();
}

export interface SessionRefresherOptions {
  onExpired: () => void;
  refresh?: () => Promise<RefreshOutcome>;
  intervalMs?: number;
}

export interface SessionRefresher {
  /** The interval starts when a user is set, restarts when the user changes, stops when cleared. */
  setUser(user: UserRecord | null): void;
  stop(): void;
}

/**
 * Refreshes the token every interval while a user is set. A refresh refused with 401 ends the
 * session (onExpired), unless the user changed while it was out.
 */
export function createSessionRefresher(options: SessionRefresherOptions): SessionRefresher {
  const { onExpired, refresh = refreshSessionOutcome, intervalMs = SESSION_REFRESH_MS } = options;
  let user: UserRecord | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;
  let epoch = 0;

  const stop = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
    epoch += 1;
  };

  return {
    setUser(next) {
      if (next === user) return;
      stop();
      user = next;
      if (!next) return;
      const mine = epoch;
      timer = setInterval(() => {
        void refresh().then((outcome) => {
          if (outcome === 'expired' && mine === epoch) onExpired();
        });
      }, intervalMs);
    },
    stop() {
      stop();
      user = null;
    },
  };
}
