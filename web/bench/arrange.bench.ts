// Sorting and filtering a folder of 10,000 items, as every draw of the list does. Target: under 50 ms.
// Run: npx vitest bench --run bench/arrange.bench.ts
import { bench, describe } from 'vitest';
import type { FileRecord, FolderRecord } from '../src/api/records';
import { DEFAULT_PREFS, type ViewPrefs } from '../src/app/context';
import { arrange } from '../src/features/files';

const KINDS = [
  ['application/pdf', 'pdf'],
  ['image/jpeg', 'jpg'],
  ['application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'docx'],
  ['application/zip', 'zip'],
  ['text/plain', 'txt'],
] as const;

const NOW = Date.parse('2026-12-17T12:00:00Z');

function items(count: number): { folders: FolderRecord[]; files: FileRecord[] } {
  const folders: FolderRecord[] = [];
  const files: FileRecord[] = [];
  let seed = 7;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31);
  for (let i = 0; i < count / 20; i += 1) {
    folders.push({ id: `d${i}`, name: `Folder ${next() % 10_000}`, parentId: null, createdAt: new Date(NOW - (next() % 4e10)).toISOString() });
  }
  while (folders.length + files.length < count) {
    const [mimeType, ext] = KINDS[next() % KINDS.length] ?? KINDS[0];
    const i = files.length;
    files.push({
      id: `f${i}`,
      name: `Report ${next() % 100_000} draft ${i}.${ext}`,
      size: next() % 50_000_000,
      mimeType,
      createdAt: new Date(NOW - (next() % 4e10)).toISOString(),
    });
  }
  return { folders, files };
}

const { folders, files } = items(10_000);
const cases: [string, Partial<ViewPrefs>][] = [
  ['by name', {}],
  ['by size, descending', { sortKey: 'size', sortDir: -1 }],
  ['by date, PDFs of the last 30 days', { sortKey: 'date', kindFilter: 'pdf', dateFilter: '30d' }],
  ['by name, documents of the last 12 months', { kindFilter: 'doc', dateFilter: '12m' }],
];

describe('arranging 10,000 items (target < 50 ms each)', () => {
  for (const [label, prefs] of cases) {
    bench(label, () => {
      arrange({ route: 'files', folders, files, prefs: { ...DEFAULT_PREFS, ...prefs }, nowMs: NOW });
    });
  }
});
