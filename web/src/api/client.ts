// The request layer: API base, the token header, unreachable-service failures, the readers of error
// replies and the text a user sees for any failure.
import { API_BASE } from '../settings';
import { reportFault } from '../faults';
import { nextTask } from '../nextTask';
import { noteAnswered, noteUnreachable } from './reachability';
import { currentToken } from './session';

export { API_BASE };
export { currentToken, setTokenStore, clearToken } from './session';

export const OFFLINE_SENTENCE = 'You appear to be offline. Check your connection and try again.';
export const WEB_VIEW_OFFLINE_TEXT = "You're offline. Connect to the internet to use this tool.";
export const UNREACHABLE_TEXT = 'Could not reach Korvane. Check your connection and try again.';

export class OfflineError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'OfflineError';
  }
}

export interface RequestOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
}

function webViewOnline(): boolean {
  return typeof navigator === 'undefined' || navigator.onLine !== false;
}

/**
 * Performs a request and answers the reply whatever its status. A request that cannot be made at all
 * fails with OfflineError. A request that cannot even be built (bad URL, bad header) is a programming
 * error and is thrown as it is.
 */
export async function fetchOrOffline(url: string, options: RequestOptions = {}): Promise<Response> {
  const request = new Request(url, options);
  let reply: Response;
  try {
    reply = await fetch(request);
  } catch (err) {
    if (err instanceof DOMException && err.name === 'AbortError') throw err;
    noteUnreachable();
    throw new OfflineError(webViewOnline() ? UNREACHABLE_TEXT : WEB_VIEW_OFFLINE_TEXT);
  }
  noteAnswered();
  return reply;
}

/** A request to the API; carries "Authorization: Bearer <token>" while a token is held. */
export function apiRequest(path: string, options: RequestOptions = {}): Promise<Response> {
  const headers: Record<string, string> = { ...options.headers };
  const token = currentToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  return fetchOrOffline(API_BASE + path, { ...options, headers });
}

/**
 * Options for a JSON body. Keys go out in the order the caller wrote them; undefined values are left
 * out and null is sent as null.
 */
export function jsonRequest(method: string, body: object): RequestOptions {
  return { method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
}

/** One id as one path segment: ordinary ids stay as they are, "/", "?", "#" and the like are encoded. */
export function seg(id: string): string {
  return encodeURIComponent(id);
}

/** The service's "message" (the first one of a list), else the fallback. */
export async function readApiError(reply: Response, fallback: string): Promise<string> {
  let body: unknown;
  try {
    body = JSON.parse(await reply.text());
  } catch {
    return fallback;
  }
  if (!body || typeof body !== 'object') return fallback;
  const message = (body as { message?: unknown }).message;
  const first = Array.isArray(message) ? message[0] : message;
  return typeof first === 'string' && first !== '' ? first : fallback;
}

/** Bodies of at least this many characters are parsed in a task after the one that read them. */
export const PARSE_APART_FROM = 1 << 20;

/**
 * The JSON of a body. A long one (a folder listing of 100,000 items is 25 MB) is read in one task
 * and parsed in the next, so that the web view may paint in between: reading and parsing it at once
 * would hold a single frame for both.
 */
async function readJson(reply: Response): Promise<unknown> {
  const text = await reply.text();
  if (text.length >= PARSE_APART_FROM) await nextTask();
  return JSON.parse(text);
}

/** Ok: the JSON body (a body that is not JSON fails with the parser's error). Else the service's message. */
export async function parseReply<T = unknown>(reply: Response, fallback: string): Promise<T> {
  if (!reply.ok) throw new Error(await readApiError(reply, fallback));
  return (await readJson(reply)) as T;
}

/** Ok: the JSON body. Else the fixed text; the body is not read. */
export async function parseReplyOrFail<T = unknown>(reply: Response, text: string): Promise<T> {
  if (!reply.ok) throw new Error(text);
  return (await readJson(reply)) as T;
}

/** Ok: nothing (the body is not read). Else the fixed text. */
export function expectOk(reply: Response, text: string): void {
  if (!reply.ok) throw new Error(text);
}

const NETWORK_PATTERNS = ['failed to fetch', 'networkerror', 'load failed', 'error sending request'];

/** An error whose text is one of the web view's (or the HTTP client's) network-failure texts. */
export function isNetworkFailure(err: unknown): boolean {
  if (!(err instanceof Error)) return false;
  const message = err.message.toLowerCase();
  return NETWORK_PATTERNS.some((pattern) => message.includes(pattern));
}

function isProgrammingError(err: Error): boolean {
  return err instanceof TypeError || err instanceof ReferenceError;
}

/**
 * The text a user sees for a caught failure: the offline sentence for network failures, the message of
 * an error object, else the caller's fallback (native rejections are plain texts and get the fallback).
 * A programming error is reported to the error boundary and never shown as being offline.
 */
export function errorText(err: unknown, fallback: string): string {
  if (isNetworkFailure(err)) return OFFLINE_SENTENCE;
  if (!(err instanceof Error)) return fallback;
  if (isProgrammingError(err)) {
    reportFault(err);
    return fallback;
  }
  return err.message || fallback;
}
