// Subscriptions to the native events. Each hands its handler the payload only and answers the
// function that ends the subscription.
import { listen, type Unlisten } from './bridge';
import type { BackupStatus, XferEvent } from './records';

export const XFER_PROGRESS = 'xfer-progress';
export const BACKUP_STATUS = 'backup-status';
export const AUTH_CALLBACK = 'browser-auth-callback';
export const DRAG_DROP = 'kwd://drag-drop';
export const UPDATER_PROGRESS = 'kwd://updater-progress';

export function onTransferProgress(handler: (event: XferEvent) => void): Unlisten {
  return listen(XFER_PROGRESS, (payload) => handler(payload as XferEvent));
}

export function onBackupStatus(handler: (status: BackupStatus) => void): Unlisten {
  return listen(BACKUP_STATUS, (payload) => handler(payload as BackupStatus));
}

/** The callback URL of a browser sign-in, as text. */
export function onAuthCallback(handler: (url: string) => void): Unlisten {
  return listen(AUTH_CALLBACK, (payload) => {
    if (typeof payload === 'string') handler(payload);
  });
}

/** Files dropped on the window: only drops reach the handler, with their local paths. */
export function onFileDrop(handler: (paths: string[]) => void): Unlisten {
  return listen(DRAG_DROP, (payload) => {
    if (!payload || typeof payload !== 'object') return;
    const { type, paths } = payload as { type?: unknown; paths?: unknown };
    if (type !== 'drop' || !Array.isArray(paths)) return;
    handler(paths.filter((p): p is string => typeof p === 'string'));
  });
}
