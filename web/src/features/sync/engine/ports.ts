// The engine's ports as the app provides them: the native commands, the service API and the web
// view's local storage.
import { fetchChanges, trashFile } from '../../../api/drive';
import { downloadSync, pathExists, replaceSync, scanDir, trashLocal, uploadSync } from '../../../native/commands';
import { browserStorage } from './state';
import type { SyncPorts } from './types';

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
      download: async (token, fileId, destPath) => {
        await downloadSync(token, fileId, destPath);
      },
      upload: async (token, absPath, relDir, name) => {
        const id: unknown = await uploadSync(token, absPath, relDir, name);
        return typeof id === 'string' ? id : '';
      },
      replace: async (token, fileId, absPath, name) => {
        await replaceSync(token, fileId, absPath, name);
      },
    },
    account: { fetchChanges, trashFile },
    storage: browserStorage,
    now: () => Date.now(),
  };
}
