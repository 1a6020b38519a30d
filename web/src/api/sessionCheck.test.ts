// The start-up's session check against the test service: only a refusal of the token signs out.
import { beforeEach, describe, expect, it } from 'vitest';
import { HAS_SERVICE, NO_SERVICE_REASON, injectFault, newAccount } from '../../tests/service';
import { UNREACHABLE_TEXT } from './client';
import { createMemoryStore, currentToken, setTokenStore } from './session';
import { checkSession } from './sessionCheck';

describe.skipIf(!HAS_SERVICE)(`the session check${HAS_SERVICE ? '' : ` (${NO_SERVICE_REASON})`}`, () => {
  beforeEach(() => setTokenStore(createMemoryStore()));

  it('no token: signed out without asking the service', async () => {
    expect(await checkSession()).toEqual({ kind: 'signed-out' });
  });

  it('a valid token: the account', async () => {
    const { token } = await newAccount();
    setTokenStore(createMemoryStore(token));
    const result = await checkSession();
    expect(result.kind).toBe('user');
  });

  it('a token the service refuses is cleared', async () => {
    setTokenStore(createMemoryStore('no-such-token'));
    expect(await checkSession()).toEqual({ kind: 'signed-out' });
    expect(currentToken()).toBeNull();
  });

  it.each([
    ['a dropped connection', { close: true }],
    ['a server error', { status: 503, body: '{"message":"down"}' }],
    ['a reply that is not JSON', { status: 200, body: '<html>', contentType: 'text/html' }],
    ['a reply that is no account', { status: 200, body: '[1,2]', contentType: 'application/json' }],
  ])('%s keeps the token and reports the service unreachable', async (_label, fault) => {
    const { token } = await newAccount();
    setTokenStore(createMemoryStore(token));
    await injectFault({ method: 'GET', path: '/api/auth/me', token, count: 1, ...fault });
    expect(await checkSession()).toEqual({ kind: 'unreachable', text: UNREACHABLE_TEXT });
    expect(currentToken()).toBe(token);
    expect((await checkSession()).kind).toBe('user');
  });
});
