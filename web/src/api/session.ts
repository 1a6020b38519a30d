// The token store that every service request reads at the moment it starts. The holder itself is
// installed by the page's start-up (the native keychain-backed one); until then a memory holder.

/**
 * A holder of the account token: get, set, clear. A store that keeps the token beyond this run answers
 * set with whether it was kept (true) or refused (false).
 */
export interface TokenStore {
  get(): string | null;
  set(token: string): void | Promise<boolean>;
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
/** Counts storeToken and clearToken calls: a restore that started earlier knows it was overtaken. */
let writes = 0;
/** What the last storeToken's store answered: kept, refused, or null for a store in memory only. */
let lastSave: Promise<boolean | null> = Promise.resolve(null);

export function setTokenStore(store: TokenStore): void {
  installed = store;
}

/** A mark to hand to installRestoredStore, taken before the restore starts. */
export function tokenWriteMark(): number {
  return writes;
}

/**
 * Installs the store a restore answered. When a sign-in or sign-out wrote the token after `mark` (the
 * keychain answered late), that write is newer than anything restored: it passes to the new store
 * (and so to the keychain) instead of being replaced by the older token.
 */
export function installRestoredStore(store: TokenStore, mark: number): void {
  if (writes !== mark) {
    const latest = currentToken();
    if (latest !== null) store.set(latest);
    else store.clear();
  }
  installed = store;
}

/** The token of the installed store, or null. */
export function currentToken(): string | null {
  const token = installed.get();
  return token === '' || token === undefined ? null : token;
}

export function storeToken(token: string): void {
  writes += 1;
  const saved = installed.set(token);
  lastSave = saved instanceof Promise ? saved : Promise.resolve(null);
}

/**
 * Whether the token stored last was kept beyond this run, waiting at most `ms` for the keychain (a
 * locked keyring may hold its answer for as long as its prompt shows): true when kept, false when
 * refused or not answered in time, null when the store keeps memory only.
 */
export function tokenSaved(ms: number): Promise<boolean | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<false>((resolve) => {
    timer = setTimeout(() => resolve(false), ms);
  });
  return Promise.race([lastSave, late]).finally(() => clearTimeout(timer));
}

export function clearToken(): void {
  writes += 1;
  installed.clear();
}
