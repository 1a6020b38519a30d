// Addresses of the service's web site, and the rule for URLs that come from the service.
import { DEV_SERVICE_ORIGIN, WEB_BASE, parseUrl } from '../settings';

export const WEB_FILES_URL = `${WEB_BASE}/files`;
export const WEB_IMPORT_URL = `${WEB_BASE}/files?import=1`;

/**
 * A URL from the service as it may be shown (src) or opened: https only, or the local test service's
 * own origin in development. Anything else (javascript:, data:, plain http elsewhere) gives null.
 */
export function safeServiceUrl(value: unknown, devOrigin: string | null = DEV_SERVICE_ORIGIN): string | null {
  const url = parseUrl(value);
  if (url === null) return null;
  if (url.protocol === 'https:') return url.href;
  if (devOrigin !== null && url.protocol === 'http:' && url.origin === devOrigin) return url.href;
  return null;
}

export const LINK_REFUSED_TEXT = 'Could not open the link.';
