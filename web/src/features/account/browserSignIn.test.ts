// Browser sign-in with a scripted bridge: the address it opens, the state check, the time-out, a
// browser that cannot be opened and an attempt ended by its owner.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Unlisten } from '../../native/bridge';
import {
  BROWSER_FAILED_TEXT,
  CANCELLED_TEXT,
  NOT_SET_UP_TEXT,
  STATE_MISMATCH_TEXT,
  SUBSCRIBE_FAILED_TEXT,
  SignInAbortedError,
  TIMED_OUT_TEXT,
  setBrowserSignInBridge,
  signInWithBrowser,
  type BrowserSignInBridge,
} from './browserSignIn';
import { challengeFor } from './proofKey';

interface Scripted {
  bridge: BrowserSignInBridge;
  opened: string[];
  callback: (url: string) => void;
  unlistened: () => number;
}

function scriptedBridge(overrides: Partial<BrowserSignInBridge> = {}): Scripted {
  const opened: string[] = [];
  let handler: ((url: string) => void) | null = null;
  let unlistens = 0;
  const bridge: BrowserSignInBridge = {
    openUrl: async (url) => {
      opened.push(url);
    },
    startLoopback: async () => 4567,
    onCallback: (h): Unlisten => {
      handler = h;
      return () => {
        unlistens += 1;
        handler = null;
      };
    },
    ...overrides,
  };
  setBrowserSignInBridge(bridge);
  return { bridge, opened, callback: (url) => handler?.(url), unlistened: () => unlistens };
}

async function until(check: () => boolean): Promise<void> {
  // Real time (setImmediate is never faked here): crypto digests answer on the event loop.
  const end = Date.now() + 5000;
  while (!check() && Date.now() < end) await new Promise((resolve) => setImmediate(resolve));
}

afterEach(() => {
  setBrowserSignInBridge(null);
  vi.useRealTimers();
});

describe('browser sign-in', () => {
  it('fails at once without a bridge', async () => {
    await expect(signInWithBrowser()).rejects.toThrow(NOT_SET_UP_TEXT);
  });

  it('opens desktop-auth with port, state and the challenge of a fresh verifier', async () => {
    const scripted = scriptedBridge();
    const attempt = signInWithBrowser();
    await until(() => scripted.opened.length > 0);
    const url = new URL(scripted.opened[0]!);
    expect(url.pathname).toBe('/desktop-auth');
    expect([...url.searchParams.keys()]).toEqual(['port', 'state', 'code_challenge']);
    expect(url.searchParams.get('port')).toBe('4567');
    expect(url.searchParams.get('code_challenge')).toMatch(/^[A-Za-z0-9_-]{43}$/);
    scripted.callback(`http://127.0.0.1:4567/?state=other&code=abc`);
    await expect(attempt).rejects.toThrow(STATE_MISMATCH_TEXT);
    expect(scripted.unlistened()).toBe(1);
  });

  it('a callback without a code is a cancelled sign-in', async () => {
    const scripted = scriptedBridge();
    const attempt = signInWithBrowser();
    await until(() => scripted.opened.length > 0);
    const state = new URL(scripted.opened[0]!).searchParams.get('state')!;
    scripted.callback(`http://127.0.0.1:4567/?state=${encodeURIComponent(state)}&code=`);
    await expect(attempt).rejects.toThrow(CANCELLED_TEXT);
  });

  it('a browser that cannot be opened fails the attempt at once', async () => {
    const scripted = scriptedBridge({ openUrl: () => Promise.reject('xdg-open failed') });
    await expect(signInWithBrowser()).rejects.toThrow(BROWSER_FAILED_TEXT);
    expect(scripted.unlistened()).toBe(1);
  });

  it('times out after five minutes and ends the subscription', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const scripted = scriptedBridge();
    const attempt = signInWithBrowser();
    const outcome = attempt.catch((err: unknown) => err);
    await until(() => scripted.opened.length > 0);
    await vi.advanceTimersByTimeAsync(299_999);
    expect(scripted.unlistened()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(((await outcome) as Error).message).toBe(TIMED_OUT_TEXT);
    expect(scripted.unlistened()).toBe(1);
  });

  it('ends when its owner aborts it, and a late callback changes nothing', async () => {
    const scripted = scriptedBridge();
    const owner = new AbortController();
    const attempt = signInWithBrowser({ signal: owner.signal });
    await until(() => scripted.opened.length > 0);
    owner.abort();
    await expect(attempt).rejects.toBeInstanceOf(SignInAbortedError);
    expect(scripted.unlistened()).toBe(1);
    scripted.callback('http://127.0.0.1:4567/?state=x&code=y');
  });

  it('a subscription that cannot be made fails with its error, else the fixed text', async () => {
    scriptedBridge({
      onCallback: () => {
        throw new Error('no events here');
      },
    });
    await expect(signInWithBrowser()).rejects.toThrow('no events here');
    scriptedBridge({ onCallback: () => Promise.reject('plain text') });
    await expect(signInWithBrowser()).rejects.toThrow(SUBSCRIBE_FAILED_TEXT);
  });

  it('sends the verifier whose challenge it opened with to the exchange', async () => {
    const scripted = scriptedBridge();
    const fetchSpy = vi.spyOn(globalThis, 'fetch').mockResolvedValue(
      new Response(JSON.stringify({ token: 'tok-b', user: { email: 'b@x.example' } }), { status: 200 }),
    );
    try {
      const attempt = signInWithBrowser();
      await until(() => scripted.opened.length > 0);
      const opened = new URL(scripted.opened[0]!).searchParams;
      scripted.callback(`http://127.0.0.1:4567/?state=${encodeURIComponent(opened.get('state')!)}&code=c0de`);
      await expect(attempt).resolves.toEqual({ email: 'b@x.example' });
      const request = fetchSpy.mock.calls[0]![0] as Request;
      expect(new URL(request.url).pathname).toMatch(/\/auth\/desktop\/exchange$/);
      const body = JSON.parse(await request.text()) as { code: string; codeVerifier: string };
      expect(body.code).toBe('c0de');
      expect(await challengeFor(body.codeVerifier)).toBe(opened.get('code_challenge'));
    } finally {
      fetchSpy.mockRestore();
    }
  });
});
