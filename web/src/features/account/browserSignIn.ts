// Sign-in through the browser: a loopback listener, the web site's desktop-auth page and the code
// exchange, guarded by a proof key and a state value.
import { exchangeSignInCode } from '../../api/account';
import type { UserRecord } from '../../api/records';
import type { Unlisten } from '../../native/bridge';
import { WEB_BASE } from '../../settings';
import { makeProofKey, type ProofKey } from './proofKey';

export const SIGN_IN_TIMEOUT_MS = 300_000;
export const DESKTOP_AUTH_URL = `${WEB_BASE}/desktop-auth`;

export const NOT_SET_UP_TEXT = 'Browser sign-in is not set up on this app.';
export const TIMED_OUT_TEXT = 'Sign-in timed out. Please try again.';
export const STATE_MISMATCH_TEXT = 'Sign-in verification failed. Please try again.';
export const CANCELLED_TEXT = 'Sign-in was cancelled.';
export const SUBSCRIBE_FAILED_TEXT = 'Could not start sign-in.';
export const BROWSER_FAILED_TEXT = 'Could not open your browser. Please try again.';

export interface BrowserSignInBridge {
  openUrl(url: string): Promise<unknown>;
  startLoopback(): Promise<number>;
  onCallback(handler: (url: string) => void): Unlisten | Promise<Unlisten>;
}

let bridge: BrowserSignInBridge | null = null;

export function setBrowserSignInBridge(installed: BrowserSignInBridge | null): void {
  bridge = installed;
}

/** An attempt ended by its owner (the dialog was closed); shows nothing. */
export class SignInAbortedError extends Error {
  constructor() {
    super('Sign-in was stopped.');
    this.name = 'SignInAbortedError';
  }
}

export function desktopAuthUrl(port: number, proof: Pick<ProofKey, 'state' | 'challenge'>, base = DESKTOP_AUTH_URL): string {
  return `${base}?port=${port}&state=${encodeURIComponent(proof.state)}&code_challenge=${proof.challenge}`;
}

/** The code of a callback URL, checked against the attempt's state. */
export function codeFromCallback(callbackUrl: string, expectedState: string): string {
  let query: URLSearchParams;
  try {
    query = new URL(callbackUrl).searchParams;
  } catch {
    throw new Error(STATE_MISMATCH_TEXT);
  }
  if (query.get('state') !== expectedState) throw new Error(STATE_MISMATCH_TEXT);
  const code = query.get('code');
  if (!code) throw new Error(CANCELLED_TEXT);
  return code;
}

export interface BrowserSignInOptions {
  signal?: AbortSignal;
  timeoutMs?: number;
}

/**
 * Runs one attempt: fails with one of the texts above, with the exchange's failure, or with
 * SignInAbortedError when the signal ends it. The subscription and the timer end with the attempt.
 */
export async function signInWithBrowser(options: BrowserSignInOptions = {}): Promise<UserRecord> {
  const installed = bridge;
  if (!installed) throw new Error(NOT_SET_UP_TEXT);
  const { signal, timeoutMs = SIGN_IN_TIMEOUT_MS } = options;
  if (signal?.aborted) throw new SignInAbortedError();

  const proof = await makeProofKey();
  const port = await installed.startLoopback();
  if (signal?.aborted) throw new SignInAbortedError();

  const callbackUrl = await new Promise<string>((resolve, reject) => {
    let unlisten: Unlisten | null = null;
    let finished = false;
    const finish = (outcome: () => void) => {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      unlisten?.();
      outcome();
    };
    const onAbort = () => finish(() => reject(new SignInAbortedError()));
    const timer = setTimeout(() => finish(() => reject(new Error(TIMED_OUT_TEXT))), timeoutMs);
    signal?.addEventListener('abort', onAbort);

    const subscribe = async () => {
      try {
        const made = await installed.onCallback((url) => finish(() => resolve(url)));
        if (finished) {
          made();
          return;
        }
        unlisten = made;
      } catch (err) {
        finish(() => reject(err instanceof Error ? err : new Error(SUBSCRIBE_FAILED_TEXT)));
        return;
      }
      // Only once the subscription stands; a browser that cannot be opened ends the attempt now
      // rather than by the time-out.
      installed.openUrl(desktopAuthUrl(port, proof)).catch(() => finish(() => reject(new Error(BROWSER_FAILED_TEXT))));
    };
    void subscribe();
  });

  const code = codeFromCallback(callbackUrl, proof.state);
  if (signal?.aborted) throw new SignInAbortedError();
  return exchangeSignInCode(code, proof.verifier);
}
