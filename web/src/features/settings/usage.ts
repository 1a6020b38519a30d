// Figures of the storage meter and the settings dialog's usage bar, and the account's display.
import type { StorageBreakdown, StorageUsage, UserRecord } from '../../api/records';

export const USAGE_WARN_PERCENT = 80;
export const USAGE_OVER_PERCENT = 95;

/** used ÷ limit × 100, at most 100, not rounded; 0 without usage or without a positive limit. */
export function usagePercent(usage: StorageUsage | null | undefined): number {
  if (!usage || !(usage.limit > 0)) return 0;
  return Math.min(100, (usage.used / usage.limit) * 100);
}

/** limit − used, never below 0. */
export function freeSpace(usage: StorageUsage | null | undefined): number {
  if (!usage) return 0;
  return Math.max(0, usage.limit - usage.used);
}

export type UsageLevel = 'ok' | 'warn' | 'over';

export function usageLevel(percent: number): UsageLevel {
  if (percent >= USAGE_OVER_PERCENT) return 'over';
  if (percent >= USAGE_WARN_PERCENT) return 'warn';
  return 'ok';
}

/** The breakdown's entries with bytes, in the service's order. */
export function shownCategories(breakdown: StorageBreakdown | null | undefined): StorageBreakdown['byType'] {
  return (breakdown?.byType ?? []).filter((entry) => entry.bytes > 0);
}

export function displayName(user: UserRecord): string {
  return user.name ? user.name : user.email;
}

export function avatarLetter(user: UserRecord): string {
  return displayName(user).charAt(0).toUpperCase();
}

export function makerNotice(year: number = new Date().getFullYear()): string {
  return `© ${year} Korvane`;
}

/** "v1.1.7 · © 2026 Korvane", or the notice alone while the version is unknown. */
export function versionLine(version: string | null, year?: number): string {
  return version ? `v${version} · ${makerNotice(year)}` : makerNotice(year);
}
