// Holders of the account token. The token is never written to local storage: "kx:token" (left by an
// earlier client) is only read, and removed once the keychain holds the token.
import { tokenClear, tokenSet } from './commands';
import { readKey, removeKey } from './localStore';

export interface TokenStore {
  get(): string | null;
  set(token: string): void | Promise<boolean>;
  clear(): void;
}

/** Installed until the native store is ready: memory, else the token an earlier client left. */
export function createStartupStore(): TokenStore {
  let memory: string | null = null;
  return {
    get: () => memory ?? readKey('kx:token'),
    set: (token) => {
      memory = token;
    },
    clear: () => {
      memory = null;
      removeKey('kx:token');
    },
  };
}

/**
 * Memory plus the keychain. Memory changes at once; set answers whether the keychain kept the token
 * (when it refuses, the token lives in memory only for as long as the page does). The keychain writes
 * run one after another in the order they were made, so a sign-out's clear is never overtaken by the
 * set before it.
 */
export function createNativeStore(initial: string | null): TokenStore {
  let memory = initial;
  let queue: Promise<unknown> = Promise.resolve();
  const inTurn = <T>(write: () => Promise<T>): Promise<T> => {
    const run = queue.then(write);
    queue = run.catch(() => undefined);
    return run;
  };
  return {
    get: () => memory,
    set: (token) => {
      memory = token;
      return inTurn(() => tokenSet(token)).then(
        () => {
          removeKey('kx:token');
          return true;
        },
        () => false,
      );
    },
    clear: () => {
      memory = null;
      inTurn(() => tokenClear()).catch(() => undefined);
      removeKey('kx:token');
    },
  };
}
