import { tokenGet } from './commands';
import { readKey } from './localStore';
import { createNativeStore, type TokenStore } from './tokenStore';

/**
 * Restores the token (keychain first, then a token an earlier client left under "kx:token") and
 * answers the native-backed store holding it; the caller installs it for the service requests.
 * Never fails: a failed token_get counts as no token.
 */
export async function initTokenStore(): Promise<TokenStore> {
  let token: string | null = null;
  try {
    const stored = await tokenGet();
    if (typeof stored === 'string' && stored !== '') token = stored;
  } catch {
    // No keychain answer: fall back to local storage below.
  }
  if (token === null) {
    const left = readKey('kx:token');
    if (left) token = left;
  }
  return createNativeStore(token);
}
