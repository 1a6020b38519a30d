// What a backup card says and how folders are added: pure rules, the page only draws them.
import type { BackupSource, BackupStatus } from '../../native/records';
import { formatAgo, formatBytes } from '../../kit/format';

/** The pieces of a card's meta line, in the order they are drawn. */
export interface BackupMeta {
  /** "Up to date" drawn in the brand colour before the rest. */
  upToDate: boolean;
  text: string;
  error: boolean;
  paused: boolean;
}

export function isUpToDate(source: BackupSource, status: BackupStatus | undefined): boolean {
  return source.lastRun !== 0 && status?.state !== 'error' && !source.paused;
}

export function backupMeta(source: BackupSource, status: BackupStatus | undefined, nowMs: number = Date.now()): BackupMeta {
  const error = status?.state === 'error';
  if (status?.state === 'running') {
    return { upToDate: false, text: `Backing up… ${status.uploaded} uploaded of ${status.scanned}`, error, paused: source.paused };
  }
  if (source.lastRun !== 0) {
    const text = `${source.fileCount} files · ${formatBytes(source.byteSize)} · backed up ${formatAgo(source.lastRun, nowMs)}`;
    return { upToDate: isUpToDate(source, status), text, error, paused: source.paused };
  }
  return { upToDate: false, text: 'Not backed up yet', error, paused: source.paused };
}

export function backupMetaText(meta: BackupMeta): string {
  return `${meta.upToDate ? 'Up to date · ' : ''}${meta.text}${meta.error ? ' · error' : ''}${meta.paused ? ' · paused' : ''}`;
}

/** The signed-in account's folders, and folders that no account has taken yet. */
export function ownSources(sources: readonly BackupSource[], email: string): BackupSource[] {
  return sources.filter((s) => !s.account || s.account === email);
}

export function folderCountLabel(count: number): string {
  return `${count} folder${count === 1 ? '' : 's'}`;
}

/** The folder picker's answer as a list: nothing, one path or several. */
export function pickedPaths(answer: string | string[] | null | undefined): string[] {
  if (answer === null || answer === undefined) return [];
  return Array.isArray(answer) ? answer.filter((p) => typeof p === 'string' && p !== '') : answer === '' ? [] : [answer];
}

/** The title of the folder picker of "Back up a folder": what it chooses. */
export const BACKUP_PICKER_TITLE = 'Choose a folder to back up';

export const ADD_FAILED_TEXT = 'Could not add backup folder.';

export interface AddFoldersSteps {
  pick(): Promise<string | string[] | null>;
  token(): string | null;
  add(token: string, path: string): Promise<unknown>;
  notice(text: string): void;
  refresh(): void;
}

export function backingUpNotice(count: number): string {
  return count === 1 ? 'Backing up folder…' : `Backing up ${count} folders…`;
}


/**
 * Adds the chosen folders one after the other; the first failure stops the rest. The list is re-read
 * either way, so folders added before a failure show at once.
 */
export async function addBackupFolders(steps: AddFoldersSteps): Promise<void> {
  let answer: string | string[] | null;
  try {
    answer = await steps.pick();
  } catch {
    return;
  }
  const paths = pickedPaths(answer);
  const token = steps.token();
  if (token === null || paths.length === 0) return;
  try {
    for (const path of paths) await steps.add(token, path);
  } catch {
    steps.notice(ADD_FAILED_TEXT);
    steps.refresh();
    return;
  }
  steps.notice(backingUpNotice(paths.length));
  steps.refresh();
}
