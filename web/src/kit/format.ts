// Formatters shown across the page. None of them throws.

const BYTE_UNITS = ['KB', 'MB', 'GB', 'TB'] as const;

/** 0 B, 1023 B, 1.0 KB, 10 KB, 1024 KB, 1.0 MB ... (one decimal below 10, a half rounds up). */
export function formatBytes(bytes: number): string {
  const n = Number.isFinite(bytes) ? bytes : 0;
  if (n < 1024) return `${n} B`;
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // Sizes divided by powers of 1024 are exact binary fractions, so a half really is a half here.
  const text = value < 10 ? value.toFixed(1) : String(Math.round(value));
  return `${text} ${BYTE_UNITS[unit]}`;
}

// Building a locale's date format is far dearer than using one, in time and in memory the web view
// keeps (a list row shows a date): one format per locale and options, made on first use.
const dateFormats = new Map<string, Intl.DateTimeFormat>();

const DATE_OPTIONS: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'short', year: 'numeric' };
const DATE_TIME_OPTIONS: Intl.DateTimeFormatOptions = { ...DATE_OPTIONS, hour: 'numeric', minute: '2-digit' };

function dateFormat(withTime: boolean, locale: string | undefined, timeZone?: string): Intl.DateTimeFormat {
  const key = `${withTime ? 'time' : 'date'}|${locale ?? ''}|${timeZone ?? ''}`;
  let format = dateFormats.get(key);
  if (format === undefined) {
    format = new Intl.DateTimeFormat(locale, withTime ? { ...DATE_TIME_OPTIONS, timeZone } : DATE_OPTIONS);
    dateFormats.set(key, format);
  }
  return format;
}

/** "16 Dec 2026" (British) or "Dec 16, 2026" (US); the empty text for anything that is not a date. */
export function formatDate(text: string | null | undefined, locale?: string): string {
  if (!text) return '';
  try {
    const date = new Date(text);
    if (Number.isNaN(date.getTime())) return '';
    return dateFormat(false, locale).format(date);
  } catch {
    return '';
  }
}

/**
 * The date with the time of day, for things that happen several times a day (a file's versions):
 * "16 Dec 2026, 14:05" (British) or "Dec 16, 2026, 2:05 PM" (US); the empty text for anything that
 * is not a date.
 */
export function formatDateTime(text: string | null | undefined, locale?: string, timeZone?: string): string {
  if (!text) return '';
  try {
    const date = new Date(text);
    if (Number.isNaN(date.getTime())) return '';
    return dateFormat(true, locale, timeZone).format(date);
  } catch {
    return '';
  }
}

/** "never", "just now", "5m ago", "3h ago", or the date for anything a day old or older. */
export function formatAgo(seconds: number | null | undefined, nowMs: number = Date.now(), locale?: string): string {
  if (!seconds) return 'never';
  const age = nowMs / 1000 - seconds;
  if (age < 60) return 'just now';
  if (age < 3600) return `${Math.floor(age / 60)}m ago`;
  if (age < 86400) return `${Math.floor(age / 3600)}h ago`;
  try {
    return new Date(seconds * 1000).toLocaleDateString(locale);
  } catch {
    return '';
  }
}
