// Where the service lives. The build supplies production defaults; the shell may inject the values it
// was started with (window.__KWD_SETTINGS__, set by its user script before the page's script runs).

export interface InjectedSettings {
  apiBase?: unknown;
  webBase?: unknown;
}

declare global {
  interface Window {
    __KWD_SETTINGS__?: InjectedSettings;
  }
}

function injected(): InjectedSettings {
  try {
    const value = typeof window === 'undefined' ? undefined : window.__KWD_SETTINGS__;
    return value && typeof value === 'object' ? value : {};
  } catch {
    return {};
  }
}

/** A non-empty text that parses as an absolute URL, or null. */
export function parseUrl(value: unknown): URL | null {
  if (typeof value !== 'string' || value === '') return null;
  try {
    return new URL(value);
  } catch {
    return null;
  }
}

/** An http(s) URL without a trailing slash, or null for anything else. */
export function normaliseBase(value: unknown): string | null {
  const url = parseUrl(value);
  if (url === null || (url.protocol !== 'https:' && url.protocol !== 'http:')) return null;
  return (value as string).replace(/\/+$/, ''); // parseUrl accepted only a string
}

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

function loopbackHttpOrigin(base: string): string | null {
  try {
    const url = new URL(base);
    return url.protocol === 'http:' && LOOPBACK_HOSTS.has(url.hostname) ? url.origin : null;
  } catch {
    return null;
  }
}

const settings = injected();

/** The service's API: scheme, host and "/api". Every API path is appended to it. */
export const API_BASE: string = normaliseBase(settings.apiBase) ?? normaliseBase(__KWD_API_BASE__) ?? '';

/** The service's web site (sign-up, password reset, share links, the web file view). */
export const WEB_BASE: string = normaliseBase(settings.webBase) ?? normaliseBase(__KWD_WEB_BASE__) ?? '';

/**
 * The one plain-http origin trusted for service URLs: the local test service, when the API base points
 * at it on the loopback host (development and tests). Null in production.
 */
export const DEV_SERVICE_ORIGIN: string | null = loopbackHttpOrigin(API_BASE);
