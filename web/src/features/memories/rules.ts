// The rules of memories and the photo timeline: headings, month sections, paging and video names.
import type { MediaItem, PhotoCursor, PhotoPage } from '../../api/records';

export function yearsAgoHeading(yearsAgo: number): string {
  return yearsAgo === 1 ? '1 year ago' : `${yearsAgo} years ago`;
}

export function groupLine(subtitle: string, count: number): string {
  return `${subtitle} · ${count} photo${count === 1 ? '' : 's'}`;
}

export function photoMonthLabel(capturedAt: string | null | undefined, locale?: string): string {
  const date = capturedAt ? new Date(capturedAt) : null;
  if (!date || Number.isNaN(date.getTime())) return 'Undated';
  return date.toLocaleDateString(locale, { month: 'long', year: 'numeric' });
}

export interface MonthSection {
  label: string;
  items: MediaItem[];
}

/** Sections in the order of the items: an item joins the last section only when its label matches. */
export function monthSections(items: readonly MediaItem[], locale?: string): MonthSection[] {
  const sections: MonthSection[] = [];
  for (const item of items) {
    const label = photoMonthLabel(item.capturedAt, locale);
    const last = sections[sections.length - 1];
    if (last && last.label === label) last.items.push(item);
    else sections.push({ label, items: [item] });
  }
  return sections;
}

export interface Timeline {
  items: MediaItem[];
  cursor: PhotoCursor | null;
  done: boolean;
}

export const EMPTY_TIMELINE: Timeline = { items: [], cursor: null, done: false };

/** A page appended to what is loaded; the timeline ends only where the service gives no cursor. */
export function addPage(timeline: Timeline, page: PhotoPage): Timeline {
  const items = Array.isArray(page?.items) ? page.items : [];
  const cursor = page?.nextCursor ?? null;
  return { items: [...timeline.items, ...items], cursor, done: cursor === null };
}

const VIDEO_NAME = /\.(mp4|mov|webm|m4v)$/i;

export function isVideoTile(item: Pick<MediaItem, 'mimeType'>): boolean {
  return (item.mimeType ?? '').startsWith('video/');
}

export function playsAsVideo(item: Pick<MediaItem, 'mimeType' | 'name'>): boolean {
  return isVideoTile(item) || VIDEO_NAME.test(item.name ?? '');
}

/** The chosen day's midnight in UTC; the field shows the first ten characters back. */
export function hideBeforeValue(date: string): string | null {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(date)) return null;
  const at = new Date(`${date}T00:00:00.000Z`);
  return Number.isNaN(at.getTime()) ? null : at.toISOString();
}

/**
 * Runs tasks one after another: a save starts only when the one before it has answered, so answers
 * land in the order the choices were made and the newest choice is the one left shown.
 */
export function serialQueue() {
  let tail: Promise<unknown> = Promise.resolve();
  let waiting = 0;
  return {
    run<T>(task: () => Promise<T>): Promise<T> {
      waiting += 1;
      const next = tail.then(task).finally(() => {
        waiting -= 1;
      });
      tail = next.catch(() => undefined);
      return next;
    },
    /** Saves asked for and not yet answered. */
    pending: () => waiting,
  };
}
