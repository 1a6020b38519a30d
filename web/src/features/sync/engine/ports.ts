// The engine's ports as the app provides them: the native commands, the service API and the web
// view's local storage.
import { fetchChanges, trashFile } from '../../../api/drive';
import { downloadSyncGuarded, pathExists, replaceSyncGuarded, scanDir, trashLocal, uploadSync } from '../../../native/commands';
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
      download: (token, fileId, destPath, expect, root) => downloadSyncGuarded(token, fileId, destPath, expect, root),
      upload: async (token, absPath, relDir, name) => {
        const id: unknown = await uploadSync(token, absPath, relDir, name);
        return typeof id === 'string' ? id : '';
      },
      replace: (token, fileId, absPath, name, expect) => replaceSyncGuarded(token, fileId, absPath, name, expect),
    },
    account: { fetchChanges, trashFile },
    storage: browserStorage,
    now: () => Date.now(),
  };
}
