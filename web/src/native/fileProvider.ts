// The page's view of the Finder-integration status.
import { invokeCommand } from './bridge';
import type { FpStatus } from './records';

export interface FileProviderStatus {
  registered: boolean;
  userEnabled: boolean;
  disconnected: boolean;
  supported: boolean;
}

/** "Not available": what the page uses when the status cannot be read. */
export const FILE_PROVIDER_UNAVAILABLE: FileProviderStatus = Object.freeze({
  registered: false,
  userEnabled: false,
  disconnected: false,
  supported: false,
});

/** Never fails: a rejected fp_status answers the all-false record. */
export async function fileProviderStatus(): Promise<FileProviderStatus> {
  try {
    const status = await invokeCommand<FpStatus>('fp_status');
    return {
      registered: status?.registered === true,
      userEnabled: status?.user_enabled === true,
      disconnected: status?.disconnected === true,
      supported: status?.supported === true,
    };
  } catch {
    return { ...FILE_PROVIDER_UNAVAILABLE };
  }
}
