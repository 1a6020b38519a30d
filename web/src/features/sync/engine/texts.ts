// The texts a run reports.

/** A name or path shown in a message, as it is, in quotes. */
function quoted(path: string): string {
  return `“${path}”`;
}

export const CHECKING_TEXT = 'Checking for changes…';
export const UPLOADING_TEXT = 'Uploading local changes…';
export const STOPPED_TEXT = 'Stopped.';
export const SYNC_FAILED_TEXT = 'Sync failed.';
export const MAX_LOCAL_DELETIONS = 25;

export function downloadingText(downloaded: number, total: number): string {
  return `Downloading ${downloaded} of ${total}…`;
}

export function guardText(missing: number): string {
  return `${missing} synced files are missing locally, so those deletions were not sent to your Korvane Drive (a safety guard). If it was intentional, remove them from your Korvane Drive directly.`;
}

export function removedText(n: number): string {
  return n === 1
    ? 'Removed 1 file from this computer (kept in your Korvane Drive).'
    : `Removed ${n} files from this computer (kept in your Korvane Drive).`;
}

export function failedText(n: number): string {
  return n === 1
    ? '1 file could not be synced. Sync will try it again next time.'
    : `${n} files could not be synced. Sync will try them again next time.`;
}

export function refusedText(n: number, example: string): string {
  const shown = example === '' ? '' : n === 1 ? ` (${quoted(example)})` : ` (such as ${quoted(example)})`;
  return n === 1
    ? `1 item in your Korvane Drive has a name this computer cannot use${shown}, so it was not synced.`
    : `${n} items in your Korvane Drive have names this computer cannot use${shown}, so they were not synced.`;
}

export function keptEditsText(n: number, sentUp: boolean): string {
  const where = sentUp ? 'kept and sent up again' : 'kept on this computer';
  return n === 1
    ? `1 file deleted in your Korvane Drive had changes on this computer, so it was ${where}.`
    : `${n} files deleted in your Korvane Drive had changes on this computer, so they were ${where}.`;
}


export function clashText(n: number, example: string): string {
  return n === 1
    ? `${quoted(example)} is a file on one side and a folder on the other, so what lies there was not synced. Rename one of them to sync both.`
    : `${n} items are a file on one side and a folder on the other (such as ${quoted(example)}), so what lies there was not synced. Rename one of each to sync both.`;
}

export function localNamesText(n: number, example: string): string {
  return n === 1
    ? `1 file on this computer has a name your Korvane Drive cannot hold as it is (${quoted(example)}), so it was not synced. Rename it to sync it.`
    : `${n} files on this computer have names your Korvane Drive cannot hold as they are (such as ${quoted(example)}), so they were not synced. Rename them to sync them.`;
}

export function unreadableText(n: number, example: string): string {
  const where = example === '' ? 'the sync folder itself' : quoted(example);
  return n === 1
    ? `1 folder on this computer could not be read (${where}), so its files were not synced.`
    : `${n} folders on this computer could not be read (such as ${where}), so their files were not synced.`;
}

export const OTHER_ACCOUNT_TEXT =
  'This sync folder was set up for another Korvane Drive account, so nothing was synced. Turn on sync again to choose what to do with it.';
