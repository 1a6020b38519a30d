import { describe, expect, it } from 'vitest';
import { compressInitialName } from './PromptDialog';
import {
  DATE_FILTERS,
  fileKind,
  isArchive,
  isPdf,
  KIND_FILTERS,
  KIND_LABELS,
  kindColor,
  matchesDateFilter,
  matchesKindFilter,
  storageRingGradient,
} from './fileKind';

describe('fileKind', () => {
  const cases: [string, string | null, string][] = [
    ['Report.PDF', null, 'pdf'],
    ['scan', 'application/pdf', 'pdf'],
    ['x', 'APPLICATION/PDF', 'pdf'],
    ['photo.HEIC', null, 'image'],
    ['raw', 'image/x-canon-cr2', 'image'],
    ['notes.md', null, 'doc'],
    ['page', 'text/html', 'doc'],
    ['sheet', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'doc'],
    ['deck.odp', 'application/octet-stream', 'doc'],
    ['archive.zip', null, 'other'],
    ['song.mp3', 'audio/mpeg', 'other'],
    ['', null, 'other'],
  ];

  it.each(cases)('%j (%j) is %s', (name, mimeType, kind) => {
    expect(fileKind({ name, mimeType })).toBe(kind);
  });

  it('has labels and filters in their order', () => {
    expect(KIND_LABELS).toEqual({ pdf: 'PDF', image: 'Image', doc: 'Document', other: 'File' });
    expect(KIND_FILTERS.map((f) => `${f.key}:${f.label}`)).toEqual(['all:All', 'pdf:PDF', 'image:Images', 'doc:Docs', 'other:Other']);
    expect(DATE_FILTERS.map((f) => `${f.key}:${f.label}`)).toEqual([
      'any:Any time',
      '7d:Last 7 days',
      '30d:Last 30 days',
      '12m:Last 12 months',
    ]);
    expect(matchesKindFilter({ name: 'a.png' }, 'all')).toBe(true);
    expect(matchesKindFilter({ name: 'a.png' }, 'image')).toBe(true);
    expect(matchesKindFilter({ name: 'a.png' }, 'doc')).toBe(false);
  });
});

describe('isPdf and isArchive', () => {
  it('isPdf compares the MIME type exactly but the name in any case', () => {
    expect(isPdf({ name: 'x', mimeType: 'APPLICATION/PDF' })).toBe(false);
    expect(isPdf({ name: 'x', mimeType: 'application/pdf' })).toBe(true);
    expect(isPdf({ name: 'A.Pdf' })).toBe(true);
  });

  it.each([
    ['backup.tar.gz', null, true],
    ['x', 'application/gzip', true],
    ['a.7Z', null, true],
    ['b.TGZ', null, true],
    ['c', 'application/x-zip-compressed', true],
    ['d.txt', 'text/plain', false],
    ['zipper.png', 'image/png', false],
  ])('%j (%j) archive: %s', (name, mimeType, expected) => {
    expect(isArchive({ name, mimeType })).toBe(expected);
  });
});

describe('matchesDateFilter', () => {
  const now = Date.UTC(2026, 11, 16, 12);
  const ago = (ms: number) => new Date(now - ms).toISOString();
  const week = 7 * 86_400_000;

  it('keeps a file exactly at the limit and drops one a millisecond older', () => {
    expect(matchesDateFilter({ name: 'a', createdAt: ago(week) }, '7d', now)).toBe(true);
    expect(matchesDateFilter({ name: 'a', createdAt: ago(week + 1) }, '7d', now)).toBe(false);
    expect(matchesDateFilter({ name: 'a', createdAt: ago(365 * 86_400_000) }, '12m', now)).toBe(true);
  });

  it('lets files without a readable date through every filter', () => {
    for (const key of ['any', '7d', '30d', '12m'] as const) {
      expect(matchesDateFilter({ name: 'a' }, key, now)).toBe(true);
      expect(matchesDateFilter({ name: 'a', createdAt: 'soon' }, key, now)).toBe(true);
    }
  });
});

describe('storageRingGradient', () => {
  const colour = (key: string) => kindColor(key);

  it('gives nothing for no total or no filled segment', () => {
    expect(storageRingGradient([{ key: 'pdf', bytes: 5 }], 0, colour, 'R')).toBeNull();
    expect(storageRingGradient([{ key: 'pdf', bytes: 0 }, { key: 'doc', bytes: -1 }], 10, colour, 'R')).toBeNull();
  });

  it('draws segments in order and the rest', () => {
    expect(
      storageRingGradient(
        [
          { key: 'pdf', bytes: 25 },
          { key: 'empty', bytes: 0 },
          { key: 'weird', bytes: 25 },
        ],
        200,
        colour,
        'var(--meter-rest)',
      ),
    ).toBe('conic-gradient(var(--cat-pdf) 0% 12.5%, var(--cat-other) 12.5% 25%, var(--meter-rest) 25% 100%)');
  });

  it('ends without a rest part at the total and cuts what exceeds it', () => {
    expect(
      storageRingGradient(
        [
          { key: 'image', bytes: 50 },
          { key: 'doc', bytes: 80 },
          { key: 'pdf', bytes: 5 },
        ],
        100,
        colour,
        'R',
      ),
    ).toBe('conic-gradient(var(--cat-image) 0% 50%, var(--cat-doc) 50% 100%)');
  });
});

describe('compressInitialName', () => {
  it.each([
    [['report.final.pdf'], 'report.final'],
    [['folder'], 'folder'],
    [['trailing.'], 'trailing.'],
    [['a.txt', 'b.txt'], 'Archive'],
  ])('%j -> %s', (names, expected) => {
    expect(compressInitialName(names)).toBe(expected);
  });
});
