// The sync engine's public face: one run at a time, a stop request, and what settings changes clear.
export { runFolderSync } from './run';
export { requestSyncStop, isSyncRunning } from './control';
export { clearSyncState, STORAGE_FULL_TEXT } from './state';
export { cloudCopyName } from './paths';
export { CHANGES_PAGE_SIZE } from './feed';
export { MAX_LOCAL_DELETIONS } from './texts';
export type {
  ChangeEntry,
  SyncFolderEntry,
  SyncNode,
  SyncPorts,
  SyncProgress,
  SyncReport,
  SyncRunContext,
  SyncSelection,
  SyncState,
} from './types';
