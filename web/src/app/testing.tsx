// The main window for tests: a chosen set of screens and stand-ins for the start-up's account steps.
import { useMemo } from 'react';
import type { UserRecord } from '../api/records';
import type { SessionCheck } from '../api/sessionCheck';
import { App } from './App';
import type { Screen } from './screen';
import { buildScreenTable, ScreenTableContext, SCREENS } from './screens';
import type { AccountDeps } from './useAccount';
import type { ViewLoaderDeps } from './useViewLoader';

/** Account steps that answer `check` (a user signs straight in) and do nothing else. */
export function fakeAccount(check: SessionCheck | (() => Promise<SessionCheck>), overrides: Partial<AccountDeps> = {}): AccountDeps {
  return {
    restoreToken: async () => undefined,
    check: typeof check === 'function' ? check : async () => check,
    refresh: async () => null,
    ping: () => undefined,
    ...overrides,
  };
}

export function signedInAs(user: UserRecord = { email: 'ada@example.com', name: 'Ada' }): AccountDeps {
  return fakeAccount({ kind: 'user', user });
}

export const NO_USAGE: ViewLoaderDeps = {
  usage: async () => ({ used: 0, limit: 0 }),
  breakdown: async () => ({}) as never,
};

export interface TestWindowProps {
  /** The screens of the window; every real screen by default. */
  screens?: readonly Screen[];
  account?: AccountDeps;
  view?: ViewLoaderDeps;
}

export function TestWindow({ screens = SCREENS, account, view }: TestWindowProps) {
  const table = useMemo(() => buildScreenTable(screens), [screens]);
  return (
    <ScreenTableContext.Provider value={table}>
      <App accountDeps={account} viewDeps={view} />
    </ScreenTableContext.Provider>
  );
}
