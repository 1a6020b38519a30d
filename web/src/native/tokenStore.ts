// Holders of the account token. The token is never written to local storage: "kx:token" (left by an
// earlier client) is only read, and removed once the keychain holds the token.
import { tokenClear, tokenSet } from './commands';
import { readKey, removeKey } from './localStore';

export interface TokenStore {
  get(): string | null;
  set(token: string): void;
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
 * Memory plus the keychain. set does not wait for the keychain: when it refuses, the token lives in
 * memory only for as long as the page does.
 */
export function createNativeStore(initial: string | null): TokenStore {
  let memory = initial;
  return {
    get: () => memory,
    set: (token) => {
      memory = token;
      tokenSet(token).then(
        () => removeKey('kx:token'),
        () => undefined,
      );
    },
    clear: () => {
      memory = null;
      tokenClear().catch(() => undefined);
      removeKey('kx:token');
    },
  };
}
