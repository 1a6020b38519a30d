// The selection rules for clicks on rows and tiles: plain, toggle (Ctrl or Cmd), range (Shift).
import type { Selection } from '../../app/context';

export interface ClickMods {
  toggle: boolean;
  range: boolean;
}

export function clickSelect(current: Selection, id: string, mods: ClickMods, orderedIds: readonly string[]): Selection {
  const { anchor } = current;
  if (mods.range && anchor !== null) {
    const from = orderedIds.indexOf(anchor);
    const to = orderedIds.indexOf(id);
    if (from >= 0 && to >= 0) {
      const range = orderedIds.slice(Math.min(from, to), Math.max(from, to) + 1);
      const ids = mods.toggle ? new Set([...current.ids, ...range]) : new Set(range);
      return { ids, anchor };
    }
  }
  // A Shift click that cannot make a range leaves the anchor where it was.
  const nextAnchor = mods.range ? anchor : id;
  if (mods.toggle) {
    const ids = new Set(current.ids);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    return { ids, anchor: nextAnchor };
  }
  return { ids: new Set([id]), anchor: nextAnchor };
}

/** A checkbox flips its id and leaves the anchor. */
export function toggleOne(current: Selection, id: string): Selection {
  const ids = new Set(current.ids);
  if (ids.has(id)) ids.delete(id);
  else ids.add(id);
  return { ids, anchor: current.anchor };
}

// Selections made of every shown item, with the ids they were made from: that all of a list of
// 100,000 items is selected is then known without walking it again.
const allOfShown = new WeakMap<ReadonlySet<string>, readonly string[]>();

/** Whether `ids` was made as every item of exactly this list of shown ids. */
export function isAllOf(ids: ReadonlySet<string>, orderedIds: readonly string[]): boolean {
  return allOfShown.get(ids) === orderedIds;
}

/** The header checkbox: ticked when every shown item is selected; a click empties or selects all. */
export function allShownSelected(current: Selection, orderedIds: readonly string[]): boolean {
  if (orderedIds.length === 0) return false;
  if (isAllOf(current.ids, orderedIds)) return true;
  // Fewer ids than shown items cannot cover them all.
  return current.ids.size >= orderedIds.length && orderedIds.every((id) => current.ids.has(id));
}

/** Every shown item (the header checkbox's tick, and Ctrl+A); the anchor stays. */
export function selectAll(current: Selection, orderedIds: readonly string[]): Selection {
  const ids = new Set(orderedIds);
  allOfShown.set(ids, orderedIds);
  return { ids, anchor: current.anchor };
}

export function toggleAll(current: Selection, orderedIds: readonly string[]): Selection {
  if (allShownSelected(current, orderedIds)) return { ids: new Set(), anchor: current.anchor };
  return selectAll(current, orderedIds);
}
