import { describe, expect, it } from 'vitest';
import type { FileRecord, FolderRecord } from '../../api/records';
import { DEFAULT_PREFS, type ViewPrefs } from '../../app/context';
import type { Route } from '../../app/routes';
import { arrange, compareItems, nextSort } from './arrange';
import { trashSummary } from './Parts';

const NOW = Date.parse('2026-12-17T12:00:00Z');

function file(id: string, name: string, extra: Partial<FileRecord> = {}): FileRecord {
  return { id, name, size: 10, mimeType: 'text/plain', createdAt: '2026-12-16T00:00:00Z', ...extra };
}

function folder(id: string, name: string, extra: Partial<FolderRecord> = {}): FolderRecord {
  return { id, name, parentId: null, createdAt: '2026-01-01T00:00:00Z', ...extra };
}

function names(route: Route, folders: FolderRecord[], files: FileRecord[], prefs: Partial<ViewPrefs> = {}) {
  const out = arrange({ route, folders, files, prefs: { ...DEFAULT_PREFS, ...prefs }, nowMs: NOW });
  return { names: [...out.folders, ...out.files].map((i) => i.name), ids: out.orderedIds };
}

describe('arranging a list', () => {
  const files = [
    file('f1', 'b.pdf', { mimeType: 'application/pdf', size: 300, createdAt: '2026-12-10T00:00:00Z' }),
    file('f2', 'A.png', { mimeType: 'image/png', size: 20, createdAt: '2025-01-01T00:00:00Z' }),
    file('f3', 'c.txt', { size: 100, createdAt: 'not a date' }),
  ];
  const folders = [folder('d1', 'Zeta', { size: 50, createdAt: '2026-02-01T00:00:00Z' }), folder('d2', 'alpha')];

  it.each([
    ['name ascending', { sortKey: 'name', sortDir: 1 }, ['alpha', 'Zeta', 'A.png', 'b.pdf', 'c.txt']],
    ['name descending', { sortKey: 'name', sortDir: -1 }, ['Zeta', 'alpha', 'c.txt', 'b.pdf', 'A.png']],
    // Folders without a size count as 0; folders always come first.
    ['size ascending', { sortKey: 'size', sortDir: 1 }, ['alpha', 'Zeta', 'A.png', 'c.txt', 'b.pdf']],
    // Dates compare as text: an unreadable one sorts by its raw text.
    ['date ascending', { sortKey: 'date', sortDir: 1 }, ['alpha', 'Zeta', 'A.png', 'b.pdf', 'c.txt']],
  ] as const)('%s', (_label, prefs, expected) => {
    expect(names('files', folders, files, prefs).names).toEqual(expected);
  });

  it('ordered ids list the shown folders, then the shown files', () => {
    expect(names('files', folders, files).ids).toEqual(['d2', 'd1', 'f2', 'f1', 'f3']);
  });

  it.each([
    ['files', { kindFilter: 'pdf' }, ['b.pdf']],
    ['recent', { kindFilter: 'image' }, ['A.png']],
    // Unreadable dates pass every date filter.
    ['starred', { dateFilter: '30d' }, ['b.pdf', 'c.txt']],
    // Where the filter controls do not show, a filter set earlier hides nothing.
    ['trash', { kindFilter: 'pdf' }, ['A.png', 'b.pdf', 'c.txt']],
    ['shared', { dateFilter: '7d' }, ['A.png', 'b.pdf', 'c.txt']],
  ] as const)('filters on %s with %j', (route, prefs, expected) => {
    expect(names(route, [], files, prefs).names).toEqual(expected);
  });

  it.each([
    // Recent and Starred narrow their own list by name, case-insensitively, files and folders alike.
    ['recent', 'PDF', ['b.pdf']],
    ['starred', ' a', ['alpha', 'Zeta', 'A.png']],
    ['recent', 'nothing', []],
    // My files sends the text to the service; the list it answers is shown as it is.
    ['files', 'pdf', ['alpha', 'Zeta', 'A.png', 'b.pdf', 'c.txt']],
  ] as const)('the search text on %s %j', (route, nameQuery, expected) => {
    const out = arrange({ route, folders, files, prefs: DEFAULT_PREFS, nameQuery, nowMs: NOW });
    expect([...out.folders, ...out.files].map((i) => i.name)).toEqual(expected);
  });

  it('never filters folders', () => {
    expect(names('files', folders, files, { kindFilter: 'pdf' }).names).toEqual(['alpha', 'Zeta', 'b.pdf']);
  });

  it.each([
    ['name', 1],
    ['name', -1],
    ['date', 1],
    ['size', -1],
  ] as const)('a long list by %s, direction %d, comes in the order of the one comparison', (sortKey, sortDir) => {
    const pieces = ['Report', 'report', 'photo', ' ', '-', '(1)', '07', 'é', 'Z', '.pdf', ''];
    const many = Array.from({ length: 1200 }, (_, i) =>
      file(`f${i}`, pieces[(i * 7) % 11]! + pieces[(i * 13) % 11]! + pieces[(i * 3) % 11]!, {
        size: (i * 7919) % 97,
        createdAt: i % 50 === 0 ? undefined : `2026-0${1 + (i % 9)}-1${i % 10}T00:00:00Z`,
      }),
    );
    const expected = many.slice().sort((a, b) => compareItems(a, b, sortKey, sortDir)).map((f) => f.id);
    expect(names('files', [], many, { sortKey, sortDir }).ids).toEqual(expected);
  });

  it('a click on the sorted header flips it; another header sorts ascending', () => {
    expect(nextSort({ sortKey: 'name', sortDir: 1 }, 'name')).toEqual({ sortKey: 'name', sortDir: -1 });
    expect(nextSort({ sortKey: 'name', sortDir: -1 }, 'size')).toEqual({ sortKey: 'size', sortDir: 1 });
  });
});

describe('the Trash note', () => {
  it.each([
    [[folder('d', 'x')], [], '1 item. Still using your storage. Empty the Trash to free it up.'],
    [[folder('d', 'x', { size: 4096 })], [], '1 item. Still using your storage. Empty the Trash to free it up.'],
    [[folder('d', 'x')], [file('f', 'a', { size: 1536 }), file('g', 'b', { size: 0 })], '3 items · 1.5 KB. Still using your storage. Empty the Trash to free it up.'],
  ])('%#', (folders, files, text) => {
    expect(trashSummary(folders, files)).toBe(text);
  });
});
