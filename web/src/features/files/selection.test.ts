import { describe, expect, it } from 'vitest';
import type { Selection } from '../../app/context';
import { allShownSelected, clickSelect, toggleAll, toggleOne } from './selection';

const ORDER = ['a', 'b', 'c', 'd', 'e'];

function sel(ids: string[], anchor: string | null): Selection {
  return { ids: new Set(ids), anchor };
}

function click(current: Selection, id: string, mods: { toggle?: boolean; range?: boolean } = {}) {
  const next = clickSelect(current, id, { toggle: mods.toggle ?? false, range: mods.range ?? false }, ORDER);
  return { ids: [...next.ids].sort(), anchor: next.anchor };
}

describe('selection by clicks', () => {
  it.each([
    ['plain click selects one and anchors it', sel(['a', 'b'], 'a'), 'c', {}, ['c'], 'c'],
    ['Ctrl adds', sel(['a'], 'a'), 'c', { toggle: true }, ['a', 'c'], 'c'],
    ['Ctrl removes a selected one', sel(['a', 'c'], 'a'), 'c', { toggle: true }, ['a'], 'c'],
    ['Shift replaces the selection by the range and keeps the anchor', sel(['e'], 'b'), 'd', { range: true }, ['b', 'c', 'd'], 'b'],
    ['Shift backwards', sel([], 'd'), 'b', { range: true }, ['b', 'c', 'd'], 'd'],
    ['Ctrl+Shift adds the range', sel(['e'], 'a'), 'b', { range: true, toggle: true }, ['a', 'b', 'e'], 'a'],
    ['Shift without an anchor acts as a plain click and leaves no anchor', sel(['a'], null), 'c', { range: true }, ['c'], null],
    ['Shift with the anchor out of view acts as a plain click', sel(['a'], 'gone'), 'c', { range: true }, ['c'], 'gone'],
    ['Ctrl+Shift with the anchor out of view toggles', sel(['a'], 'gone'), 'c', { range: true, toggle: true }, ['a', 'c'], 'gone'],
  ] as const)('%s', (_label, current, id, mods, ids, anchor) => {
    expect(click(current, id, mods)).toEqual({ ids, anchor });
  });

  it('a checkbox flips one id and leaves the anchor', () => {
    const next = toggleOne(sel(['a'], 'a'), 'c');
    expect([...next.ids]).toEqual(['a', 'c']);
    expect(next.anchor).toBe('a');
    expect([...toggleOne(next, 'a').ids]).toEqual(['c']);
  });

  it('the header checkbox selects every shown item, then none', () => {
    expect(allShownSelected(sel([], null), [])).toBe(false);
    const all = toggleAll(sel(['a', 'hidden'], 'a'), ORDER);
    expect(allShownSelected(all, ORDER)).toBe(true);
    expect(toggleAll(all, ORDER).ids.size).toBe(0);
  });

  it('every shown item stays “all” only for the list it was taken from', () => {
    const all = toggleAll(sel([], null), ORDER);
    // The same items in another order (a new sort): still all of them, found by looking.
    expect(allShownSelected(all, [...ORDER].reverse())).toBe(true);
    // One more item shown (the list loaded again with a new file): no longer all.
    expect(allShownSelected(all, [...ORDER, 'f'])).toBe(false);
    expect([...toggleAll(all, [...ORDER, 'f']).ids]).toEqual([...ORDER, 'f']);
  });
});
