// The engine's ports as the app provides them: the native commands, the service API and the web
// view's local storage.
import { fetchChanges, trashFile } from '../../../api/drive';
import { downloadSyncGuarded, pathExists, replaceSyncGuarded, scanDir, trashLocal, uploadSync, uploadToFolder } from '../../../native/commands';
import { identityOf } from './identity';
import { browserStorage } from './state';
import type { SyncPorts, TransferPort, UploadReceipt } from './types';

/** How the upload commands refuse a folder the service no longer holds (nothing was made in it). */
export const FOLDER_GONE = 'folder_gone';

/** Whether an upload failed because its folder is gone, so that sending the file again cannot make a second one. */
export function isFolderGone(err: unknown): boolean {
  return err === FOLDER_GONE || (err instanceof Error && err.message === FOLDER_GONE);
}

/** A byte count or a time in whole seconds as an answer may carry it; anything else is unknown. */
function count(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : undefined;
}

/** An upload's detailed answer, read with care: what it does not carry as expected is left unknown. */
export function uploadReceipt(answer: unknown): UploadReceipt {
  if (typeof answer === 'string') return { id: answer };
  if (!answer || typeof answer !== 'object') return { id: '' };
  const a = answer as Record<string, unknown>;
  const receipt: UploadReceipt = { id: typeof a.id === 'string' ? a.id : '' };
  const size = count(a.size);
  const mtime = count(a.mtime);
  if (size !== undefined && mtime !== undefined) {
    receipt.size = size;
    receipt.mtime = mtime;
    Object.assign(receipt, identityOf(a));
  }
  if (a.folderId === null || (typeof a.folderId === 'string' && a.folderId !== '')) receipt.folderId = a.folderId;
  if (Array.isArray(a.folders) && a.folders.every((id) => typeof id === 'string' && id !== '')) receipt.folders = a.folders as string[];
  return receipt;
}

/** The two native upload commands, as the page's wrappers call them. */
export interface UploadCommands {
  uploadSync(token: string, absPath: string, relDir: string, name: string, folderId: string | null): Promise<unknown>;
  uploadToFolder(token: string, absPath: string, name: string, folderId: string | null): Promise<unknown>;
}

/** The upload port over the native commands: upload_to_folder into a known folder, upload_sync by path below the nearest known one. */
export function uploadWith(commands: UploadCommands): TransferPort['upload'] {
  return async (token, absPath, place, name) => {
    const answer =
      place.below === ''
        ? await commands.uploadToFolder(token, absPath, name, place.folderId)
        : await commands.uploadSync(token, absPath, place.below, name, place.folderId);
    return uploadReceipt(answer);
  };
}

export function appPorts(): SyncPorts {
  return {
    local: {
      scan: (root) => scanDir(root),
      exists: (absPath) => pathExists(absPath),
      trash: async (absPath) => {
        await trashLocal(absPath);
      },
    },
    transfers: {
      download: (token, fileId, destPath, expect, root) => downloadSyncGuarded(token, fileId, destPath, expect, root),
      upload: uploadWith({ uploadSync, uploadToFolder }),
      replace: (token, fileId, absPath, name, expect) => replaceSyncGuarded(token, fileId, absPath, name, expect),
    },
    account: { fetchChanges, trashFile },
    storage: browserStorage,
    now: () => Date.now(),
  };
}
