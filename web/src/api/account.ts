// Sign-in, session and account endpoints.
import { API_BASE } from '../settings';
import {
  apiRequest,
  expectOk,
  fetchOrOffline,
  jsonRequest,
  parseReply,
  parseReplyOrFail,
  readApiError,
} from './client';
import type { EmailInAlias, LoginResult, MfaSetup, MfaStatus, UserRecord } from './records';
import { clearToken, currentToken, storeToken } from './session';

interface TokenReply {
  token?: unknown;
  user?: UserRecord;
}

/** Stores the reply's token and answers its user; a success without a token is no sign-in. */
function adoptSession(data: TokenReply, fallback: string): UserRecord {
  if (typeof data?.token !== 'string' || data.token === '') throw new Error(fallback);
  storeToken(data.token);
  return data.user as UserRecord;
}

async function postWithoutToken(path: string, body: object, fallback: string): Promise<unknown> {
  const reply = await fetchOrOffline(API_BASE + path, jsonRequest('POST', body));
  if (!reply.ok) throw new Error(await readApiError(reply, fallback));
  return reply.json();
}

export async function signInWithPassword(email: string, password: string): Promise<LoginResult> {
  const fallback = 'Could not sign in.';
  const data = (await postWithoutToken('/auth/desktop/login', { email, password }, fallback)) as TokenReply & {
    mfaRequired?: unknown;
    mfaToken?: unknown;
    mfaEnabled?: unknown;
  };
  if (data?.mfaRequired) {
    return { mfaRequired: true, mfaToken: String(data.mfaToken ?? ''), mfaEnabled: Boolean(data.mfaEnabled) };
  }
  return { mfaRequired: false, user: adoptSession(data, fallback) };
}

export async function verifySecondFactor(mfaToken: string, code: string): Promise<UserRecord> {
  const fallback = 'Invalid code.';
  const data = (await postWithoutToken('/auth/desktop/mfa', { mfaToken, code }, fallback)) as TokenReply;
  return adoptSession(data, fallback);
}

export async function exchangeSignInCode(code: string, codeVerifier: string): Promise<UserRecord> {
  const fallback = 'Could not complete sign-in.';
  const reply = await apiRequest('/auth/desktop/exchange', jsonRequest('POST', { code, codeVerifier }));
  const data = await parseReply<TokenReply>(reply, fallback);
  return adoptSession(data, fallback);
}

export type RefreshOutcome = 'refreshed' | 'expired' | 'failed' | 'stale';

/**
 * Never fails. A reply may only touch the token it was sent with: when the token changed while the
 * request was out (sign-out, another sign-in), the reply is dropped ("stale"). A 401 clears the token
 * ("expired"); any other failure keeps it ("failed").
 */
export async function refreshSessionOutcome(): Promise<RefreshOutcome> {
  const sent = currentToken();
  if (!sent) return 'failed';
  try {
    const reply = await apiRequest('/auth/desktop/refresh', { method: 'POST' });
    if (currentToken() !== sent) return 'stale';
    if (reply.status === 401) {
      clearToken();
      return 'expired';
    }
    if (!reply.ok) return 'failed';
    const data = (await reply.json()) as { token?: unknown };
    if (typeof data?.token !== 'string' || data.token === '') return 'failed';
    if (currentToken() !== sent) return 'stale';
    storeToken(data.token);
    return 'refreshed';
  } catch {
    return 'failed';
  }
}

/** Never fails. As refreshSessionOutcome; answers the new token or null. */
export async function refreshSession(): Promise<string | null> {
  const outcome = await refreshSessionOutcome();
  return outcome === 'refreshed' ? currentToken() : null;
}

/**
 * Never fails. A 401 clears the token; any other failure keeps it. A reply that lands after the token
 * changed answers null and touches nothing.
 */
export async function fetchCurrentUser(): Promise<UserRecord | null> {
  const sent = currentToken();
  if (!sent) return null;
  try {
    const reply = await apiRequest('/auth/me');
    if (currentToken() !== sent) return null;
    if (reply.status === 401) {
      clearToken();
      return null;
    }
    if (!reply.ok) return null;
    const user = (await reply.json()) as UserRecord;
    return currentToken() === sent ? user : null;
  } catch {
    return null;
  }
}

export async function getMfaStatus(): Promise<MfaStatus> {
  return parseReplyOrFail(await apiRequest('/auth/mfa/status'), 'Could not load your two-factor status.');
}

export async function beginMfaSetup(): Promise<MfaSetup> {
  return parseReplyOrFail(await apiRequest('/auth/mfa/setup', { method: 'POST' }), 'Could not begin two-factor setup.');
}

export async function enableMfa(code: string): Promise<string[]> {
  const reply = await apiRequest('/auth/mfa/enable', jsonRequest('POST', { code }));
  const data = await parseReplyOrFail<{ recoveryCodes?: string[] }>(reply, 'That code is not valid. Try again.');
  return data?.recoveryCodes ?? [];
}

export async function disableMfa(password: string, code: string): Promise<void> {
  const reply = await apiRequest('/auth/mfa/disable', jsonRequest('POST', { password, code }));
  await parseReplyOrFail(reply, 'Could not turn off two-factor authentication.');
}

export async function regenerateRecoveryCodes(password: string, code: string): Promise<string[]> {
  const reply = await apiRequest('/auth/mfa/recovery-codes/regenerate', jsonRequest('POST', { password, code }));
  const data = await parseReplyOrFail<{ recoveryCodes?: string[] }>(reply, 'Could not regenerate your recovery codes.');
  return data?.recoveryCodes ?? [];
}

export async function deleteAccount(password: string): Promise<void> {
  const reply = await apiRequest('/profile/delete-account', jsonRequest('POST', { password }));
  await parseReplyOrFail(reply, 'Could not delete your account.');
}

export interface Feedback {
  name: string;
  email: string;
  topic: string;
  message: string;
}

export async function sendFeedback(feedback: Feedback): Promise<void> {
  const { name, email, topic, message } = feedback;
  const reply = await apiRequest('/contact', jsonRequest('POST', { name, email, topic, message }));
  expectOk(reply, 'Could not send your message. Please try again.');
}

export async function getEmailInAlias(): Promise<EmailInAlias> {
  return parseReplyOrFail(await apiRequest('/ingest/alias'), 'Could not load your email-in address.');
}

/** Answers the new address. */
export async function regenerateEmailInAlias(): Promise<string | null> {
  const reply = await apiRequest('/ingest/alias/regenerate', { method: 'POST' });
  const data = await parseReplyOrFail<{ address?: string | null }>(reply, 'Could not update your email-in address.');
  return data?.address ?? null;
}
