// Backup runs as the window sees them: the sources and the last status per source, kept from one
// "backup-status" subscription for the window's life; a run that backed files up says so.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useNativeEvent } from '../hooks/useNativeEvent';
import { listBackupSources } from '../native/commands';
import { onBackupStatus } from '../native/events';
import { notifyUser } from '../native/plugins';
import type { BackupSource, BackupStatus } from '../native/records';
import type { AccountSession } from './context';

export function backupDoneBody(uploaded: number): string {
  return uploaded === 1
    ? `${uploaded} file backed up to your Korvane Drive.`
    : `${uploaded} files backed up to your Korvane Drive.`;
}

export interface BackupState {
  backupSources: readonly BackupSource[];
  backupStatus: ReadonlyMap<string, BackupStatus>;
  reloadBackupSources(): void;
}

export function useBackupStatus(session: AccountSession): BackupState {
  const [backupSources, setSources] = useState<readonly BackupSource[]>([]);
  const [backupStatus, setStatus] = useState<ReadonlyMap<string, BackupStatus>>(new Map());

  const reloadBackupSources = useCallback(() => {
    listBackupSources().then(
      (sources) => Array.isArray(sources) && setSources(sources),
      () => undefined,
    );
  }, []);

  const { user } = session;
  useEffect(() => {
    if (user !== null) reloadBackupSources();
  }, [user, reloadBackupSources]);

  useNativeEvent(onBackupStatus, (status) => {
    if (!status || typeof status.id !== 'string') return;
    setStatus((current) => new Map(current).set(status.id, status));
    if (status.state === 'running') return;
    reloadBackupSources();
    if (status.state === 'done' && status.uploaded > 0) void notifyUser('Backup complete', backupDoneBody(status.uploaded));
  });

  return useMemo(() => ({ backupSources, backupStatus, reloadBackupSources }), [backupSources, backupStatus, reloadBackupSources]);
}
