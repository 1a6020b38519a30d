import { describe, expect, it } from 'vitest';
import { formatAgo, formatBytes, formatDate, formatDateTime } from './format';

describe('formatBytes', () => {
  const KB = 1024;
  const MB = KB * KB;
  const GB = MB * KB;
  const TB = GB * KB;
  const cases: [number, string][] = [
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1075, '1.0 KB'], // 1.0498 rounds down
    [1076, '1.1 KB'], // 1.0508 rounds up
    [1280, '1.3 KB'], // exactly 1.25: a half goes up
    [10239, '10.0 KB'], // 9.999 rounds up to ten, still one decimal
    [10240, '10 KB'],
    [10751, '10 KB'], // 10.499
    [10752, '11 KB'], // exactly 10.5
    [1048575, '1024 KB'],
    [MB, '1.0 MB'],
    [1.5 * MB, '1.5 MB'],
    [GB, '1.0 GB'],
    [TB, '1.0 TB'],
    [2048 * TB, '2048 TB'],
  ];

  it.each(cases)('%d bytes -> %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('formatDate', () => {
  it.each([
    ['en-GB', '16 Dec 2026'],
    ['en-US', 'Dec 16, 2026'],
  ])('writes day, short month and year in %s', (locale, text) => {
    expect(formatDate('2026-12-16T12:00:00Z', locale)).toBe(text);
  });

  it.each([[''], ['not a date'], [null], [undefined]])('gives the empty text for %j', (value) => {
    expect(formatDate(value as string)).toBe('');
  });
});

describe('formatDateTime', () => {
  it.each([
    ['en-GB', '16 Dec 2026, 14:05'],
    ['en-US', 'Dec 16, 2026, 2:05 PM'],
  ])('adds the time of day in %s, so two versions of one day differ', (locale, text) => {
    expect(formatDateTime('2026-12-16T14:05:00Z', locale, 'UTC')).toBe(text);
    expect(formatDateTime('2026-12-16T09:30:00Z', locale, 'UTC')).not.toBe(text);
  });

  it.each([[''], ['not a date'], [null], [undefined]])('gives the empty text for %j', (value) => {
    expect(formatDateTime(value as string)).toBe('');
  });
});

describe('formatAgo', () => {
  const now = 1_800_000_000_500; // ms, with a fraction of a second
  const nowS = now / 1000;
  const cases: [number | null | undefined, string][] = [
    [null, 'never'],
    [undefined, 'never'],
    [0, 'never'],
    [Math.floor(nowS), 'just now'],
    [nowS - 59, 'just now'],
    [nowS + 3600, 'just now'],
    [nowS - 60, '1m ago'],
    [nowS - 3599, '59m ago'],
    [nowS - 3600, '1h ago'],
    [nowS - 86399, '23h ago'],
  ];

  it.each(cases)('%j -> %s', (seconds, text) => {
    expect(formatAgo(seconds, now, 'en-GB')).toBe(text);
  });

  it('writes a date for a day or more', () => {
    const seconds = nowS - 86400;
    expect(formatAgo(seconds, now, 'en-GB')).toBe(new Date(seconds * 1000).toLocaleDateString('en-GB'));
  });
});
