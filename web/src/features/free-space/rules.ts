// Figures and texts of the free-up-space dialog.
import type { DuplicateReport, StorageBreakdown, StorageUsage } from '../../api/records';
import { formatBytes } from '../../kit/format';

export const BREAKDOWN_COLORS: Readonly<Record<string, string>> = {
  pdf: '#e4572e',
  image: '#3a86ff',
  doc: '#2a9d8f',
  other: '#8d99ae',
};

export function breakdownColor(key: string): string {
  return BREAKDOWN_COLORS[key] ?? BREAKDOWN_COLORS.other!;
}

/** used ÷ limit × 100, rounded, at most 100; 0 without usage or a positive limit. */
export function headerPercent(usage: StorageUsage): number {
  if (!(usage.limit > 0)) return 0;
  return Math.min(100, Math.round((usage.used / usage.limit) * 100));
}

export function usageHeader(usage: StorageUsage): string {
  return `${formatBytes(usage.used)} of ${formatBytes(usage.limit)} used (${headerPercent(usage)}%).`;
}

export interface BarSegment {
  key: string;
  color: string;
  widthPercent: number;
  title: string;
}

/** One segment per entry with bytes, as wide as its share of used (0 wide when used is 0). */
export function barSegments(breakdown: StorageBreakdown): BarSegment[] {
  return breakdown.byType
    .filter((entry) => entry.bytes > 0)
    .map((entry) => ({
      key: entry.key,
      color: breakdownColor(entry.key),
      widthPercent: breakdown.used > 0 ? (entry.bytes / breakdown.used) * 100 : 0,
      title: `${entry.label}: ${formatBytes(entry.bytes)}`,
    }));
}

/** "1 file", "3 files"; nothing for 0. */
export function fileCount(count: number): string {
  if (count === 0) return '';
  return `${count} file${count === 1 ? '' : 's'}`;
}

const sets = (n: number) => `${n} set${n === 1 ? '' : 's'}`;

export function reclaimableLine(report: DuplicateReport): string {
  return `About ${formatBytes(report.totalWasted)} reclaimable across ${sets(report.sets)}. The oldest copy in each set is kept.`;
}

export function foundLine(report: DuplicateReport): string {
  return `Found ${sets(report.sets)} of duplicate files wasting about ${formatBytes(report.totalWasted)}.`;
}

/** The ids a reclaim moves: the group's files not marked keep, in order. */
export function reclaimIds(group: DuplicateReport['groups'][number]): string[] {
  return group.files.filter((file) => file.keep !== true).map((file) => file.id);
}

export function reclaimQuestion(count: number): string {
  return `Move ${count} duplicate cop${count === 1 ? 'y' : 'ies'} to Trash? The oldest copy is kept.`;
}

export function trashQuestion(name: string): string {
  return `Move “${name}” to Trash? It still counts toward storage until you empty the Trash.`;
}
