// The session check at start: who the stored token belongs to, told apart from a service that cannot
// be reached (the token may be valid then, and is kept).
import { apiRequest, clearToken, currentToken, OfflineError, UNREACHABLE_TEXT } from './client';
import type { UserRecord } from './records';

export type SessionCheck =
  | { kind: 'user'; user: UserRecord }
  | { kind: 'signed-out' }
  | { kind: 'unreachable'; text: string };

/**
 * GET /auth/me with the stored token. No token, or a 401 (the token is then cleared): signed out.
 * A network failure, another error status or a reply that is no account: unreachable, token kept.
 */
export async function checkSession(): Promise<SessionCheck> {
  if (!currentToken()) return { kind: 'signed-out' };
  let reply: Response;
  try {
    reply = await apiRequest('/auth/me');
  } catch (err) {
    return { kind: 'unreachable', text: err instanceof OfflineError ? err.message : UNREACHABLE_TEXT };
  }
  if (reply.status === 401) {
    clearToken();
    return { kind: 'signed-out' };
  }
  if (!reply.ok) return { kind: 'unreachable', text: UNREACHABLE_TEXT };
  try {
    const user = (await reply.json()) as unknown;
    if (user && typeof user === 'object' && !Array.isArray(user)) return { kind: 'user', user: user as UserRecord };
  } catch {
    // A garbage reply is the service's trouble, not a sign that the token is bad.
  }
  return { kind: 'unreachable', text: UNREACHABLE_TEXT };
}
