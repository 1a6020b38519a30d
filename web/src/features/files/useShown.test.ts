import { describe, expect, it } from 'vitest';
import type { FileRecord, FolderRecord } from '../../api/records';
import { DEFAULT_PREFS, type Selection, type ViewPrefs } from '../../app/context';
import type { ListData } from './loaders';
import { selectAll } from './selection';
import { ARRANGE_IN_SLICES_FROM, shownItems } from './useShown';

const NONE: Selection = { ids: new Set(), anchor: null };

function list(count: number): ListData {
  const folders: FolderRecord[] = [{ id: 'd1', name: 'Folder', parentId: null, createdAt: '2026-01-01T00:00:00Z' }];
  const files: FileRecord[] = Array.from({ length: count }, (_, i) => ({
    id: `f${i}`,
    // Names and sizes in different orders, neither the order of the list.
    name: `file ${String((i * 7919) % count).padStart(6, '0')}.txt`,
    size: (i * 104729) % 1000,
    mimeType: 'text/plain',
  }));
  return { folders, files };
}

const names = (files: readonly FileRecord[]) => files.map((f) => f.name);
const isSorted = (values: readonly (string | number)[]) => values.every((v, i) => i === 0 || values[i - 1]! <= v);

async function until<T>(get: () => T, ok: (value: T) => boolean): Promise<T> {
  for (let i = 0; i < 2000; i += 1) {
    const value = get();
    if (ok(value)) return value;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  throw new Error('never came');
}

describe('the shown items of a list', () => {
  it('are arranged once for every view that asks, and again only when the sort or a filter changes', () => {
    const data = list(300);
    const first = shownItems(data, 'files', { ...DEFAULT_PREFS }, '', NONE);
    // The list area, the table bar and the rail each ask with prefs of their own making.
    expect(shownItems(data, 'files', { ...DEFAULT_PREFS }, '', NONE)).toBe(first);
    const grid: ViewPrefs = { ...DEFAULT_PREFS, grid: true };
    expect(shownItems(data, 'files', grid, 'typed text', NONE)).toBe(first);
    expect(isSorted(names(first.files))).toBe(true);
    const bySize = shownItems(data, 'files', { ...DEFAULT_PREFS, sortKey: 'size' }, '', NONE);
    expect(bySize.files).not.toBe(first.files);
    expect(isSorted(bySize.files.map((f) => f.size))).toBe(true);
  });

  it('of a long list are arranged in slices: the order it had stays on screen until the new one is ready', async () => {
    const data = list(ARRANGE_IN_SLICES_FROM * 20);
    // The first time there is nothing to show until the list is arranged.
    expect(shownItems(data, 'files', DEFAULT_PREFS, '', NONE).loaded).toBe(false);
    const byName = await until(() => shownItems(data, 'files', DEFAULT_PREFS, '', NONE), (s) => s.loaded);
    expect(byName.files).toHaveLength(ARRANGE_IN_SLICES_FROM * 20);
    expect(isSorted(names(byName.files))).toBe(true);
    expect(byName.orderedIds).toEqual(['d1', ...byName.files.map((f) => f.id)]);

    const sizePrefs = { ...DEFAULT_PREFS, sortKey: 'size' as const };
    expect(shownItems(data, 'files', sizePrefs, '', NONE).files).toBe(byName.files);
    const bySize = await until(() => shownItems(data, 'files', sizePrefs, '', NONE), (s) => s.files !== byName.files);
    expect(isSorted(bySize.files.map((f) => f.size))).toBe(true);
    // Back to a sort asked for before: arranged anew, not mixed up with one left under way.
    const descending = { ...sizePrefs, sortDir: -1 as const };
    shownItems(data, 'files', descending, '', NONE);
    const back = await until(() => shownItems(data, 'files', DEFAULT_PREFS, '', NONE), (s) => s.files !== bySize.files);
    expect(names(back.files)).toEqual(names(byName.files));
  });

  it('of a selection of every item are those items, without looking each one up', () => {
    const data = list(400);
    const shown = shownItems(data, 'files', DEFAULT_PREFS, '', NONE);
    const all = shownItems(data, 'files', DEFAULT_PREFS, '', selectAll(NONE, shown.orderedIds));
    expect(all.selectedFiles).toBe(shown.files);
    expect(all.selectedFolders).toBe(shown.folders);
    const some = shownItems(data, 'files', DEFAULT_PREFS, '', { ids: new Set(['d1', 'f3']), anchor: null });
    expect(some.selectedFolders.map((f) => f.id)).toEqual(['d1']);
    expect(some.selectedFiles.map((f) => f.id)).toEqual(['f3']);
  });
});
