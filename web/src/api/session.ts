// The token store that every service request reads at the moment it starts. The holder itself is
// installed by the page's start-up (the native keychain-backed one); until then a memory holder.

/** A holder of the account token: get, set, clear. */
export interface TokenStore {
  get(): string | null;
  set(token: string): void;
  clear(): void;
}

/** A holder in memory only. */
export function createMemoryStore(initial: string | null = null): TokenStore {
  let memory = initial;
  return {
    get: () => memory,
    set: (token) => {
      memory = token;
    },
    clear: () => {
      memory = null;
    },
  };
}

let installed: TokenStore = createMemoryStore();

export function setTokenStore(store: TokenStore): void {
  installed = store;
}

/** The token of the installed store, or null. */
export function currentToken(): string | null {
  const token = installed.get();
  return token === '' || token === undefined ? null : token;
}

export function storeToken(token: string): void {
  installed.set(token);
}

export function clearToken(): void {
  installed.clear();
}
