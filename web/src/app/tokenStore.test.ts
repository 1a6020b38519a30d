import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, rejectWith, settle } from '../../tests/fakeNative';
import { clearToken, createMemoryStore, currentToken, setTokenStore, storeToken, tokenSaved } from '../api/session';
import { DEFAULT_ACCOUNT_DEPS } from './useAccount';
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
    await settle();
    expect(native.callsOf('token_set')).toEqual([{ cmd: 'token_set', args: { token: 'new' } }]);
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

describe('a sign-in or sign-out while start-up still reads the keychain', () => {
  function slowKeychain(extra: Record<string, unknown> = {}) {
    let answer: (token: string | null) => void = () => undefined;
    const native = installFakeNative({ token_get: () => new Promise((resolve) => (answer = resolve)), token_set: null, token_clear: null, ...extra });
    setTokenStore(createMemoryStore());
    const restored = DEFAULT_ACCOUNT_DEPS.restoreToken();
    return { native, restored, answer: (token: string | null) => answer(token) };
  }

  it('the newer sign-in wins over the token the keychain answers late, and is saved', async () => {
    const k = slowKeychain();
    storeToken('new-session');
    k.answer('older-session');
    await k.restored;
    expect(currentToken()).toBe('new-session');
    expect(k.native.callsOf('token_set').map((c) => c.args)).toEqual([{ token: 'new-session' }]);
  });

  it('a sign-out during the restore stays signed out', async () => {
    const k = slowKeychain();
    clearToken();
    k.answer('older-session');
    await k.restored;
    expect(currentToken()).toBeNull();
    await settle();
    expect(k.native.callsOf('token_clear')).toHaveLength(1);
  });

  it('without a write meanwhile the keychain token is restored and nothing is written', async () => {
    const k = slowKeychain();
    k.answer('kept');
    await k.restored;
    expect(currentToken()).toBe('kept');
    expect(k.native.callsOf('token_set')).toHaveLength(0);
  });
});

describe('keychain writes', () => {
  it('run in the order made: a sign-out waits for the save before it', async () => {
    let keep: (v: null) => void = () => undefined;
    const native = installFakeNative({ token_get: null, token_set: () => new Promise((resolve) => (keep = resolve)), token_clear: null });
    setTokenStore(await initTokenStore());
    storeToken('a');
    clearToken();
    await settle();
    expect(native.calls.filter((c) => c.cmd !== 'token_get').map((c) => c.cmd)).toEqual(['token_set']);
    keep(null);
    await settle();
    expect(native.calls.filter((c) => c.cmd !== 'token_get').map((c) => c.cmd)).toEqual(['token_set', 'token_clear']);
  });

  it.each([
    ['kept', null, true],
    ['refused', rejectWith('locked'), false],
    ['no answer in time', new Promise(() => undefined), false],
  ] as const)('tokenSaved: %s', async (_name, answer, expected) => {
    installFakeNative({ token_get: null, token_set: () => answer });
    setTokenStore(await initTokenStore());
    storeToken('t');
    expect(await tokenSaved(20)).toBe(expected);
    expect(currentToken()).toBe('t');
  });

  it('tokenSaved knows nothing of a store in memory only', async () => {
    setTokenStore(createMemoryStore());
    storeToken('t');
    expect(await tokenSaved(20)).toBeNull();
  });
});

