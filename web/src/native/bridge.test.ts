import { describe, expect, it, vi } from 'vitest';
import { installFakeNative, rejectWith, settle } from '../../tests/fakeNative';
import { invokeCommand, listen, NO_BRIDGE_TEXT } from './bridge';
import * as commands from './commands';
import { onAuthCallback, onFileDrop, onTransferProgress } from './events';
import { fileProviderStatus } from './fileProvider';

describe('invokeCommand', () => {
  it('sends the name and arguments and resolves with the JSON value', async () => {
    const native = installFakeNative({ scan_dir: [{ relPath: 'a.txt', absPath: '/x/a.txt', size: 1, mtime: 2 }] });
    await expect(invokeCommand('scan_dir', { path: '/x' })).resolves.toEqual([
      { relPath: 'a.txt', absPath: '/x/a.txt', size: 1, mtime: 2 },
    ]);
    expect(native.calls).toEqual([{ cmd: 'scan_dir', args: { path: '/x' } }]);
  });

  it('turns a native rejection into its plain text', async () => {
    installFakeNative({ open_url: rejectWith('invalid url') });
    const failure = await invokeCommand('open_url', { url: 'ftp://x' }).catch((e: unknown) => e);
    expect(failure).toBe('invalid url');
  });

  it('rejects with a plain text when there is no shell', async () => {
    const failure = await invokeCommand('app_build').catch((e: unknown) => e);
    expect(failure).toBe(NO_BRIDGE_TEXT);
  });

  it('sends an empty object for commands without arguments', async () => {
    const native = installFakeNative();
    await invokeCommand('token_clear');
    expect(native.calls[0]?.args).toEqual({});
  });
});

describe('events', () => {
  it('delivers payloads in order to every listener until it unlistens', () => {
    const seen: unknown[] = [];
    const stop = listen('backup-status', (p) => seen.push(p));
    window.__kwdEvent?.('backup-status', { n: 1 });
    window.__kwdEvent?.('backup-status', { n: 2 });
    stop();
    stop();
    window.__kwdEvent?.('backup-status', { n: 3 });
    expect(seen).toEqual([{ n: 1 }, { n: 2 }]);
  });

  it('keeps delivering to other handlers when one throws', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const seen: unknown[] = [];
    const a = listen('xfer-progress', () => {
      throw new Error('boom');
    });
    const b = onTransferProgress((e) => seen.push(e.id));
    window.__kwdEvent?.('xfer-progress', { id: 'up:/a' });
    a();
    b();
    expect(seen).toEqual(['up:/a']);
    error.mockRestore();
  });

  it('calls the drop handler only for drops, with the local paths', () => {
    const drops: string[][] = [];
    const stop = onFileDrop((paths) => drops.push(paths));
    window.__kwdEvent?.('kwd://drag-drop', { type: 'enter', paths: ['/a'] });
    window.__kwdEvent?.('kwd://drag-drop', { type: 'over', paths: ['/a'] });
    window.__kwdEvent?.('kwd://drag-drop', { type: 'leave' });
    window.__kwdEvent?.('kwd://drag-drop', { type: 'drop', paths: ['/a', '/b c'] });
    stop();
    expect(drops).toEqual([['/a', '/b c']]);
  });

  it('hands the sign-in callback URL as text', () => {
    const urls: string[] = [];
    const stop = onAuthCallback((url) => urls.push(url));
    window.__kwdEvent?.('browser-auth-callback', 'http://127.0.0.1:5000/cb?code=x&state=y');
    stop();
    expect(urls).toEqual(['http://127.0.0.1:5000/cb?code=x&state=y']);
  });

  it('ignores a name that is not a text', () => {
    expect(() => window.__kwdEvent?.(42, {})).not.toThrow();
  });
});

describe('command wrappers send exactly their argument keys', () => {
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ['uploadPaths', () => commands.uploadPaths('t', ['/a'], null), 'upload_paths', { token: 't', paths: ['/a'], folderId: null }],
    ['downloadTo', () => commands.downloadTo('t', 'f1', '/d/x'), 'download_to', { token: 't', fileId: 'f1', destPath: '/d/x' }],
    [
      'downloadAuthedTo',
      () => commands.downloadAuthedTo('t', '/storage/files/download-zip', 'POST', '{"ids":["a"]}', '/d/z.zip'),
      'download_authed_to',
      { token: 't', path: '/storage/files/download-zip', method: 'POST', body: '{"ids":["a"]}', destPath: '/d/z.zip' },
    ],
    ['downloadSync', () => commands.downloadSync('t', 'f', '/p'), 'download_sync', { token: 't', fileId: 'f', destPath: '/p' }],
    [
      'downloadSyncGuarded (absent)',
      () => commands.downloadSyncGuarded('t', 'f', '/r/p', { absent: true }, '/r'),
      'download_sync',
      { token: 't', fileId: 'f', destPath: '/r/p', expect: 'absent', root: '/r' },
    ],
    [
      'downloadSyncGuarded (file)',
      () => commands.downloadSyncGuarded('t', 'f', '/r/p', { size: 3, mtime: 9 }, '/r'),
      'download_sync',
      { token: 't', fileId: 'f', destPath: '/r/p', expect: 'file', expectSize: 3, expectMtime: 9, root: '/r' },
    ],
    ['scanDir', () => commands.scanDir('/p'), 'scan_dir', { path: '/p' }],
    [
      'uploadSync',
      () => commands.uploadSync('t', '/r/a/b.txt', 'b', 'b.txt', 'fa'),
      'upload_sync',
      { token: 't', absPath: '/r/a/b.txt', relDir: 'b', name: 'b.txt', folderId: 'fa', detail: true },
    ],
    [
      'uploadToFolder',
      () => commands.uploadToFolder('t', '/r/a/b.txt', 'b.txt', null),
      'upload_to_folder',
      { token: 't', absPath: '/r/a/b.txt', name: 'b.txt', folderId: null, detail: true },
    ],
    ['replaceSync', () => commands.replaceSync('t', 'f', '/r/b.txt', 'b.txt'), 'replace_sync', { token: 't', fileId: 'f', absPath: '/r/b.txt', name: 'b.txt' }],
    [
      'replaceSyncGuarded',
      () => commands.replaceSyncGuarded('t', 'f', '/r/b.txt', 'b.txt', { updatedAt: 'u1', size: 4 }),
      'replace_sync',
      { token: 't', fileId: 'f', absPath: '/r/b.txt', name: 'b.txt', expectUpdatedAt: 'u1', expectSize: 4 },
    ],
    [
      'replaceSyncGuarded (no size)',
      () => commands.replaceSyncGuarded('t', 'f', '/r/b.txt', 'b.txt', { updatedAt: 'u1' }),
      'replace_sync',
      { token: 't', fileId: 'f', absPath: '/r/b.txt', name: 'b.txt', expectUpdatedAt: 'u1' },
    ],
    ['trashLocal', () => commands.trashLocal('/p'), 'trash_local', { path: '/p' }],
    ['openPath', () => commands.openPath('/p'), 'open_path', { path: '/p' }],
    ['openUrl', () => commands.openUrl('https://x'), 'open_url', { url: 'https://x' }],
    ['startAuthLoopback', () => commands.startAuthLoopback(), 'start_auth_loopback', {}],
    ['appBuild', () => commands.appBuild(), 'app_build', {}],
    ['scanDocuments', () => commands.scanDocuments(), 'scan_documents', {}],
    ['tokenGet', () => commands.tokenGet(), 'token_get', {}],
    ['tokenSet', () => commands.tokenSet('t'), 'token_set', { token: 't' }],
    ['tokenClear', () => commands.tokenClear(), 'token_clear', {}],
    ['sendTelemetryPing', () => commands.sendTelemetryPing(), 'send_telemetry_ping', {}],
    ['addBackupSource', () => commands.addBackupSource('t', '/p'), 'add_backup_source', { token: 't', path: '/p' }],
    ['listBackupSources', () => commands.listBackupSources(), 'list_backup_sources', {}],
    ['removeBackupSource', () => commands.removeBackupSource('b'), 'remove_backup_source', { id: 'b' }],
    ['runBackups', () => commands.runBackups('t'), 'run_backups', { token: 't' }],
    ['setBackupPaused', () => commands.setBackupPaused('b', true), 'set_backup_paused', { id: 'b', paused: true }],
    ['registerFileProvider', () => commands.registerFileProvider(), 'fp_register', {}],
    ['unregisterFileProvider', () => commands.unregisterFileProvider(), 'fp_unregister', {}],
    ['openFileProviderSettings', () => commands.openFileProviderSettings(), 'fp_open_settings', {}],
    ['defaultSyncDir', () => commands.defaultSyncDir(), 'default_sync_dir', {}],
    ['existingSyncDir', () => commands.existingSyncDir(), 'existing_sync_dir', {}],
    ['pathExists', () => commands.pathExists('/p'), 'path_exists', { path: '/p' }],
    ['configGet', () => commands.configGet(), 'config_get', {}],
    ['configSet', () => commands.configSet('{}'), 'config_set', { data: '{}' }],
    ['vdriveAvailable', () => commands.vdriveAvailable(), 'vdrive_available', {}],
    ['freeDriveLetters', () => commands.freeDriveLetters(), 'free_drive_letters', {}],
    ['unmountDrive', () => commands.unmountDrive('K'), 'unmount_drive', { letter: 'K' }],
    ['unmountVdrive', () => commands.unmountVdrive(), 'unmount_vdrive', {}],
    ['mountVfs without quota', () => commands.mountVfs('t', 'K'), 'mount_vfs', { token: 't', letter: 'K' }],
    [
      'mountVfs with quota',
      () => commands.mountVfs('t', 'K', { totalBytes: 10, usedBytes: 4 }),
      'mount_vfs',
      { token: 't', letter: 'K', totalBytes: 10, usedBytes: 4 },
    ],
    ['unmountVfs', () => commands.unmountVfs(), 'unmount_vfs', {}],
    ['getCacheSize', () => commands.getCacheSize(), 'vfs_cache_size', {}],
    ['freeCacheSpace', () => commands.freeCacheSpace(), 'vfs_free_space', {}],
    ['listPins', () => commands.listPins(), 'vfs_list_pins', {}],
    ['pinFile', () => commands.pinFile('t', 'f'), 'vfs_pin', { token: 't', fileId: 'f' }],
    ['unpinFile', () => commands.unpinFile('f'), 'vfs_unpin', { fileId: 'f' }],
  ];

  it.each(cases)('%s', async (_name, call, cmd, args) => {
    const native = installFakeNative();
    await call();
    expect(native.calls).toHaveLength(1);
    expect(native.calls[0]?.cmd).toBe(cmd);
    expect(native.calls[0]?.args).toStrictEqual(args);
    expect(Object.keys(native.calls[0]?.args ?? {})).toEqual(Object.keys(args));
  });

  it('passes a native rejection through unchanged', async () => {
    installFakeNative({ scan_documents: rejectWith('Scanning is only available on Windows.') });
    await expect(commands.scanDocuments()).rejects.toBe('Scanning is only available on Windows.');
  });
});

describe('fileProviderStatus', () => {
  it('maps the native record, user_enabled included', async () => {
    installFakeNative({ fp_status: { registered: true, user_enabled: true, disconnected: false, supported: true } });
    await expect(fileProviderStatus()).resolves.toEqual({
      registered: true,
      userEnabled: true,
      disconnected: false,
      supported: true,
    });
  });

  it('answers the all-false record when the command rejects', async () => {
    installFakeNative({ fp_status: rejectWith('no') });
    await expect(fileProviderStatus()).resolves.toEqual({
      registered: false,
      userEnabled: false,
      disconnected: false,
      supported: false,
    });
    await settle();
  });
});
