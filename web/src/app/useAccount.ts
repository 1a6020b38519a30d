// The window's account: the session check at start (retried while the service cannot be reached),
// sign-in and sign-out, the token refresh while signed in, and the session epoch that lets every
// screen drop replies of a session that has ended.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { refreshSessionOutcome } from '../api/account';
import { clearToken, installRestoredStore, tokenWriteMark } from '../api/session';
import { checkSession } from '../api/sessionCheck';
import type { UserRecord } from '../api/records';
import { initTokenStore } from '../native/tokenInit';
import { pingIfDue } from '../native/usage';
import type { AccountSession, StartState } from './context';

export const SESSION_REFRESH_MS = 21_600_000;

export interface AccountDeps {
  restoreToken: () => Promise<void>;
  check: typeof checkSession;
  refresh: () => Promise<unknown>;
  ping: () => void;
}

export const DEFAULT_ACCOUNT_DEPS: AccountDeps = {
  restoreToken: async () => {
    const mark = tokenWriteMark();
    installRestoredStore(await initTokenStore(), mark);
  },
  check: checkSession,
  refresh: refreshSessionOutcome,
  ping: () => pingIfDue(),
};

export interface Account {
  session: AccountSession;
  startState: StartState;
  offlineText: string | null;
  signInOpen: boolean;
  setSignInOpen(open: boolean): void;
  signedIn(user: UserRecord): void;
  /** Runs the given steps (failures ignored), clears the token and every per-account state. */
  signOut(steps: readonly (() => void | Promise<void>)[]): Promise<void>;
  onSignOut(cleanUp: () => void): () => void;
  isCurrentSession(epoch: number): boolean;
  retrySessionCheck(): void;
}

/**
 * onExpired: the service refused the token at a refresh ("expired"); the window signs out, so that
 * the user is not left in a window whose every request fails.
 */
export function useAccount(deps: AccountDeps = DEFAULT_ACCOUNT_DEPS, onExpired: () => void = () => undefined): Account {
  const [session, setSession] = useState<AccountSession>({ user: null, epoch: 0 });
  const [startState, setStartState] = useState<StartState>('checking');
  const [offlineText, setOfflineText] = useState<string | null>(null);
  const [signInOpen, setSignInOpen] = useState(false);
  const epochRef = useRef(0);
  const cleanUps = useRef(new Set<() => void>());
  const checking = useRef(false);
  const depsRef = useRef(deps);
  const expiredRef = useRef(onExpired);
  useEffect(() => {
    expiredRef.current = onExpired;
  });

  // A refresh answered "expired" ends the session it was sent in, and only that one.
  const refreshNow = useCallback(() => {
    const epoch = epochRef.current;
    void depsRef.current.refresh().then((outcome) => {
      if (outcome === 'expired' && epoch === epochRef.current) expiredRef.current();
    });
  }, []);

  const startSession = useCallback((user: UserRecord | null) => {
    epochRef.current += 1;
    setSession({ user, epoch: epochRef.current });
  }, []);

  const runCheck = useCallback(async () => {
    if (checking.current) return;
    checking.current = true;
    try {
      const result = await depsRef.current.check();
      // A sign-in that finished while the check ran wins.
      if (epochRef.current !== 0) return;
      if (result.kind === 'user') {
        setOfflineText(null);
        setStartState('ready');
        // The window is signed in now: a sign-in dialog opened while the check ran has nothing left to do.
        setSignInOpen(false);
        startSession(result.user);
        refreshNow();
      } else if (result.kind === 'signed-out') {
        setOfflineText(null);
        setStartState('ready');
        setSignInOpen(true);
      } else {
        setOfflineText(result.text);
        setStartState('offline');
      }
    } finally {
      checking.current = false;
    }
  }, [startSession, refreshNow]);

  useEffect(() => {
    let live = true;
    depsRef.current.ping();
    void depsRef.current.restoreToken().then(() => {
      if (live) void runCheck();
    });
    return () => {
      live = false;
    };
  }, [runCheck]);

  // While the service could not be reached at start, coming back to the window tries again.
  useEffect(() => {
    if (startState !== 'offline') return;
    const onFocus = () => void runCheck();
    window.addEventListener('focus', onFocus);
    window.addEventListener('online', onFocus);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('online', onFocus);
    };
  }, [startState, runCheck]);

  // The token refresh runs every 6 hours while signed in; it restarts with each new account.
  const user = session.user;
  useEffect(() => {
    if (user === null) return;
    const timer = setInterval(refreshNow, SESSION_REFRESH_MS);
    return () => clearInterval(timer);
  }, [user, refreshNow]);

  const signedIn = useCallback(
    (next: UserRecord) => {
      setOfflineText(null);
      setStartState('ready');
      setSignInOpen(false);
      startSession(next);
    },
    [startSession],
  );

  const signOut = useCallback(
    async (steps: readonly (() => void | Promise<void>)[]) => {
      for (const step of steps) {
        try {
          await step();
        } catch {
          // A step that fails (a drive that will not unmount) never keeps the account signed in.
        }
      }
      clearToken();
      startSession(null);
      for (const cleanUp of [...cleanUps.current]) {
        try {
          cleanUp();
        } catch (err) {
          console.error('[page] sign-out clean-up failed', err);
        }
      }
      setSignInOpen(true);
    },
    [startSession],
  );

  const onSignOut = useCallback((cleanUp: () => void) => {
    cleanUps.current.add(cleanUp);
    return () => {
      cleanUps.current.delete(cleanUp);
    };
  }, []);

  const isCurrentSession = useCallback((epoch: number) => epoch === epochRef.current, []);
  const retrySessionCheck = useCallback(() => void runCheck(), [runCheck]);

  return useMemo(
    () => ({
      session,
      startState,
      offlineText,
      signInOpen,
      setSignInOpen,
      signedIn,
      signOut,
      onSignOut,
      isCurrentSession,
      retrySessionCheck,
    }),
    [session, startState, offlineText, signInOpen, signedIn, signOut, onSignOut, isCurrentSession, retrySessionCheck],
  );
}
