// Opening the service's addresses in the user's browser, only when the URL rule admits them.
import { LINK_REFUSED_TEXT, safeServiceUrl } from '../kit/links';
import { openUrl } from '../native/commands';
import { DEV_SERVICE_ORIGIN } from '../settings';

/**
 * Opens a URL that came from the service in the user's browser, only when safeServiceUrl admits it.
 * Rejects with a plain text, like the native command it sends.
 */
export async function openServiceUrl(value: unknown, devOrigin: string | null = DEV_SERVICE_ORIGIN): Promise<void> {
  const url = safeServiceUrl(value, devOrigin);
  if (url === null) return Promise.reject(LINK_REFUSED_TEXT);
  await openUrl(url);
}
