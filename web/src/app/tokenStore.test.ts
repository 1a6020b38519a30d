import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, rejectWith, settle } from '../../tests/fakeNative';
import { clearToken, currentToken, setTokenStore, storeToken } from '../api/session';
import { initTokenStore } from '../native/tokenInit';
import { createStartupStore } from '../native/tokenStore';

beforeEach(() => setTokenStore(createStartupStore()));

function tokenWrites(): string[] {
  const writes: string[] = [];
  for (let i = 0; i < localStorage.length; i += 1) {
    const key = localStorage.key(i);
    if (key === 'kx:token') writes.push(localStorage.getItem(key) ?? '');
  }
  return writes;
}

describe('start-up store', () => {
  it('reads a token an earlier client left, prefers memory, and clear removes the key', () => {
    localStorage.setItem('kx:token', 'old');
    expect(currentToken()).toBe('old');
    storeToken('fresh');
    expect(currentToken()).toBe('fresh');
    expect(localStorage.getItem('kx:token')).toBe('old');
    clearToken();
    expect(currentToken()).toBeNull();
    expect(localStorage.getItem('kx:token')).toBeNull();
  });
});

describe('initTokenStore', () => {
  const cases: [string, unknown, string | null, string | null][] = [
    ['keychain token wins', 'kc', 'left', 'kc'],
    ['null from the keychain falls back to kx:token', null, 'left', 'left'],
    ['empty text from the keychain falls back to kx:token', '', 'left', 'left'],
    ['a rejected token_get counts as none', rejectWith('no keychain'), 'left', 'left'],
    ['nothing anywhere', null, null, null],
  ];

  it.each(cases)('%s', async (_name, keychain, left, expected) => {
    const native = installFakeNative({ token_get: keychain });
    if (left !== null) localStorage.setItem('kx:token', left);
    setTokenStore(await initTokenStore());
    expect(currentToken()).toBe(expected);
    // Restoring never copies the token anywhere.
    expect(native.callsOf('token_set')).toHaveLength(0);
  });
});

describe('native-backed store', () => {
  it('changes memory at once and removes kx:token once the keychain holds the token', async () => {
    const native = installFakeNative({ token_get: null, token_set: null });
    localStorage.setItem('kx:token', 'left');
    setTokenStore(await initTokenStore());
    storeToken('new');
    expect(currentToken()).toBe('new');
    expect(native.callsOf('token_set')).toEqual([{ cmd: 'token_set', args: { token: 'new' } }]);
    await settle();
    expect(localStorage.getItem('kx:token')).toBeNull();
  });

  it('keeps the token in memory only when the keychain refuses, and never writes local storage', async () => {
    installFakeNative({ token_get: null, token_set: rejectWith('keychain locked') });
    setTokenStore(await initTokenStore());
    storeToken('secret');
    await settle();
    expect(currentToken()).toBe('secret');
    expect(tokenWrites()).toEqual([]);
  });

  it('clear forgets the token, sends token_clear and removes kx:token, even when token_clear fails', async () => {
    const native = installFakeNative({ token_get: 'kc', token_clear: rejectWith('x') });
    setTokenStore(await initTokenStore());
    localStorage.setItem('kx:token', 'left');
    clearToken();
    await settle();
    expect(currentToken()).toBeNull();
    expect(native.callsOf('token_clear')).toHaveLength(1);
    expect(localStorage.getItem('kx:token')).toBeNull();
  });

  it('reads memory only: get sends no command', async () => {
    const native = installFakeNative({ token_get: 'kc' });
    setTokenStore(await initTokenStore());
    const before = native.calls.length;
    expect(currentToken()).toBe('kc');
    expect(native.calls.length).toBe(before);
  });
});
