// The texts a run reports.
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
    ? 'Removed 1 file from this PC (kept in your Korvane Drive).'
    : `Removed ${n} files from this PC (kept in your Korvane Drive).`;
}

export function failedText(n: number): string {
  return n === 1
    ? '1 file could not be synced. Sync will try it again next time.'
    : `${n} files could not be synced. Sync will try them again next time.`;
}

export function refusedText(n: number, example: string): string {
  const shown = JSON.stringify(example);
  return n === 1
    ? `1 item in your Korvane Drive has a name this computer cannot use (${shown}), so it was not synced.`
    : `${n} items in your Korvane Drive have names this computer cannot use (such as ${shown}), so they were not synced.`;
}

export function keptEditsText(n: number, sentUp: boolean): string {
  const where = sentUp ? 'kept and sent up again' : 'kept on this PC';
  return n === 1
    ? `1 file deleted in your Korvane Drive had changes on this PC, so it was ${where}.`
    : `${n} files deleted in your Korvane Drive had changes on this PC, so they were ${where}.`;
}
