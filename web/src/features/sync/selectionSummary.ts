// The one-line description of what syncs, shown on the sync card.
import type { SyncSelection } from './settings';

function count(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export function selectionSummary(selection: SyncSelection): string {
  if (selection.mode === 'all') return 'Everything in your Korvane Drive';
  const parts: string[] = [];
  if (selection.folderIds.length > 0) parts.push(count(selection.folderIds.length, 'folder', 'folders'));
  if (selection.fileIds.length > 0) parts.push(count(selection.fileIds.length, 'file', 'files'));
  return parts.length === 0 ? 'Nothing selected yet' : parts.join(' · ');
}
