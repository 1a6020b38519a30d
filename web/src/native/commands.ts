// One wrapper per native command. Each sends exactly the listed argument keys and hands back the
// command's result, or its rejection (a plain text), unchanged.
import { invokeCommand } from './bridge';
import type { BackupSource, DestinationExpectation, DownloadPlacement, ReplaceExpectation, ReplaceOutcome, ScanEntry, UploadDetail } from './records';

// Transfers and local files

export function uploadPaths(token: string, paths: string[], folderId: string | null): Promise<null> {
  return invokeCommand('upload_paths', { token, paths, folderId });
}

export function downloadTo(token: string, fileId: string, destPath: string): Promise<null> {
  return invokeCommand('download_to', { token, fileId, destPath });
}

export function downloadAuthedTo(
  token: string,
  path: string,
  method: 'GET' | 'POST',
  body: string | null,
  destPath: string,
): Promise<null> {
  return invokeCommand('download_authed_to', { token, path, method, body, destPath });
}

export function downloadSync(token: string, fileId: string, destPath: string): Promise<null> {
  return invokeCommand('download_sync', { token, fileId, destPath });
}

/**
 * download_sync into the sync folder root: it never replaces a destination edited meanwhile (it
 * replaces only what expect describes, checked just before the rename, and otherwise keeps the
 * download beside it), and fails with "outside_root" when a link or a file on the way would take
 * the download out of root.
 */
export function downloadSyncGuarded(
  token: string,
  fileId: string,
  destPath: string,
  expect: DestinationExpectation,
  root: string,
): Promise<DownloadPlacement> {
  return invokeCommand('download_sync', { token, fileId, destPath, ...expectationArgs(expect), root });
}

/** download_sync's arguments for an expectation of its destination. */
export function expectationArgs(expect: DestinationExpectation): Record<string, unknown> {
  if ('absent' in expect) return { expect: 'absent' };
  const args: Record<string, unknown> = { expect: 'file', expectSize: expect.size, expectMtime: expect.mtime };
  if (expect.mtimeNs !== undefined && expect.dev !== undefined && expect.ino !== undefined) {
    Object.assign(args, { expectMtimeNs: expect.mtimeNs, expectDev: expect.dev, expectIno: expect.ino });
  }
  return args;
}

export function scanDir(path: string): Promise<ScanEntry[]> {
  return invokeCommand('scan_dir', { path });
}

/**
 * upload_sync into relDir's folders below the account folder folderId (null: the top), found or
 * made there. Answers what it sent, and where.
 */
export function uploadSync(token: string, absPath: string, relDir: string, name: string, folderId: string | null): Promise<UploadDetail> {
  return invokeCommand('upload_sync', { token, absPath, relDir, name, folderId, detail: true });
}

/** upload_to_folder into the account folder folderId (null: the top); answers what it sent. */
export function uploadToFolder(token: string, absPath: string, name: string, folderId: string | null): Promise<UploadDetail> {
  return invokeCommand('upload_to_folder', { token, absPath, name, folderId, detail: true });
}

export function replaceSync(token: string, fileId: string, absPath: string, name: string): Promise<null> {
  return invokeCommand('replace_sync', { token, fileId, absPath, name });
}

/**
 * replace_sync that replaces only the version expect names (the one this computer last had), checked
 * with the service before the upload and again just before the new content takes its place. Answers
 * whether it replaced, with the new version or the one the account holds instead.
 */
export function replaceSyncGuarded(
  token: string,
  fileId: string,
  absPath: string,
  name: string,
  expect: ReplaceExpectation,
): Promise<ReplaceOutcome> {
  return invokeCommand('replace_sync', { token, fileId, absPath, name, ...replaceExpectationArgs(expect) });
}

/** replace_sync's arguments for the version it may replace. */
export function replaceExpectationArgs(expect: ReplaceExpectation): Record<string, unknown> {
  return expect.size === undefined ? { expectUpdatedAt: expect.updatedAt } : { expectUpdatedAt: expect.updatedAt, expectSize: expect.size };
}

export function trashLocal(path: string): Promise<null> {
  return invokeCommand('trash_local', { path });
}

export function openPath(path: string): Promise<null> {
  return invokeCommand('open_path', { path });
}

export function openUrl(url: string): Promise<null> {
  return invokeCommand('open_url', { url });
}

/** Answers the port of the loopback listener. */
export function startAuthLoopback(): Promise<number> {
  return invokeCommand('start_auth_loopback');
}

export function appBuild(): Promise<string> {
  return invokeCommand('app_build');
}

export function scanDocuments(): Promise<string[]> {
  return invokeCommand('scan_documents');
}

// Account token (used only by the token store) and the usage ping (used only by pingIfDue)

export function tokenGet(): Promise<string | null> {
  return invokeCommand('token_get');
}

export function tokenSet(token: string): Promise<null> {
  return invokeCommand('token_set', { token });
}

export function tokenClear(): Promise<null> {
  return invokeCommand('token_clear');
}

export function sendTelemetryPing(): Promise<null> {
  return invokeCommand('send_telemetry_ping');
}

// Backups

/** `account` ties the folder to the signed-in account (its e-mail): only its token runs it. */
export function addBackupSource(token: string, path: string, account?: string): Promise<BackupSource> {
  return invokeCommand('add_backup_source', account === undefined ? { token, path } : { token, path, account });
}

export function listBackupSources(): Promise<BackupSource[]> {
  return invokeCommand('list_backup_sources');
}

export function removeBackupSource(id: string): Promise<null> {
  return invokeCommand('remove_backup_source', { id });
}

/** With `account`, only that account's folders (and folders of no account yet) run. */
export function runBackups(token: string, account?: string): Promise<null> {
  return invokeCommand('run_backups', account === undefined ? { token } : { token, account });
}

export function setBackupPaused(id: string, paused: boolean): Promise<null> {
  return invokeCommand('set_backup_paused', { id, paused });
}

// File Provider (the status wrapper with its fallback lives in fileProvider.ts)

export function registerFileProvider(): Promise<null> {
  return invokeCommand('fp_register');
}

export function unregisterFileProvider(): Promise<null> {
  return invokeCommand('fp_unregister');
}

export function openFileProviderSettings(): Promise<null> {
  return invokeCommand('fp_open_settings');
}

// Sync settings, drives and the offline cache: plain pass-throughs. The sync settings module builds
// its behaviour (mirroring, remounting, clean-up) on these.

export function defaultSyncDir(): Promise<string> {
  return invokeCommand('default_sync_dir');
}

export function existingSyncDir(): Promise<string | null> {
  return invokeCommand('existing_sync_dir');
}

export function pathExists(path: string): Promise<boolean> {
  return invokeCommand('path_exists', { path });
}

export function configGet(): Promise<string> {
  return invokeCommand('config_get');
}

export function configSet(data: string): Promise<null> {
  return invokeCommand('config_set', { data });
}

export function vdriveAvailable(): Promise<boolean> {
  return invokeCommand('vdrive_available');
}

export function freeDriveLetters(): Promise<string[]> {
  return invokeCommand('free_drive_letters');
}

export function unmountDrive(letter: string): Promise<null> {
  return invokeCommand('unmount_drive', { letter });
}

export function unmountVdrive(): Promise<null> {
  return invokeCommand('unmount_vdrive');
}

/** The byte counts are left out when no quota is known. */
export function mountVfs(token: string, letter: string, quota?: { totalBytes: number; usedBytes: number }): Promise<null> {
  const args: Record<string, unknown> = { token, letter };
  if (quota) {
    args.totalBytes = quota.totalBytes;
    args.usedBytes = quota.usedBytes;
  }
  return invokeCommand('mount_vfs', args);
}

export function unmountVfs(): Promise<null> {
  return invokeCommand('unmount_vfs');
}

export function getCacheSize(): Promise<number> {
  return invokeCommand('vfs_cache_size');
}

export function freeCacheSpace(): Promise<number> {
  return invokeCommand('vfs_free_space');
}

export function listPins(): Promise<string[]> {
  return invokeCommand('vfs_list_pins');
}

export async function pinFile(token: string, fileId: string): Promise<void> {
  await invokeCommand('vfs_pin', { token, fileId });
}

export function unpinFile(fileId: string): Promise<null> {
  return invokeCommand('vfs_unpin', { fileId });
}
