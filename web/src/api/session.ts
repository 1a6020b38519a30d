// The token store that every service request reads at the moment it starts.
import { createStartupStore, type TokenStore } from '../native/tokenStore';

export type { TokenStore };

let installed: TokenStore = createStartupStore();

export function setTokenStore(store: TokenStore): void {
  installed = store;
}

/** The token of the installed store, or null. */
export function currentToken(): string | null {
  const token = installed.get();
  return token === '' ? null : token;
}

export function storeToken(token: string): void {
  installed.set(token);
}

export function clearToken(): void {
  installed.clear();
}
