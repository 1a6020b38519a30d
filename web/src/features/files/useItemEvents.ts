// What clicks, double-clicks, keys and right-clicks on a row or tile do; shared by list and grid.
import { useLayoutEffect, useMemo, useRef, type KeyboardEvent, type MouseEvent } from 'react';
import type { FileRecord, FolderRecord } from '../../api/records';
import { useMainWindow } from '../../app/context';
import { fileMenuItems, folderMenuItems, menuPoint, type MenuContext } from '../../app/menus';
import { clickSelect, toggleOne } from './selection';

export type Item = { kind: 'folder'; folder: FolderRecord } | { kind: 'file'; file: FileRecord };

export function itemId(item: Item): string {
  return item.kind === 'folder' ? item.folder.id : item.file.id;
}

export function itemName(item: Item): string {
  return item.kind === 'folder' ? item.folder.name : item.file.name;
}

// One item per record for as long as the record is held, so that a row drawn again (after scrolling
// away and back) gets the same item and is not drawn anew for it.
const folderItems = new WeakMap<FolderRecord, Item>();
const fileItems = new WeakMap<FileRecord, Item>();

export function folderItem(folder: FolderRecord): Item {
  let item = folderItems.get(folder);
  if (item === undefined) {
    item = { kind: 'folder', folder };
    folderItems.set(folder, item);
  }
  return item;
}

export function fileItem(file: FileRecord): Item {
  let item = fileItems.get(file);
  if (item === undefined) {
    item = { kind: 'file', file };
    fileItems.set(file, item);
  }
  return item;
}

export interface ItemEvents {
  onClick(event: MouseEvent, item: Item): void;
  onDoubleClick(item: Item): void;
  onKeyDown(event: KeyboardEvent, item: Item): void;
  onContextMenu(event: MouseEvent, item: Item): void;
  /** The "More" button: the same menu at the click point, without selecting. */
  onMore(event: MouseEvent, item: Item): void;
  onCheck(item: Item): void;
  open(item: Item): void;
}

export function useItemEvents(orderedIds: readonly string[]): ItemEvents {
  const mw = useMainWindow();
  // The handlers read the window's state as it is when the event comes, so one set of handlers
  // serves every state: a selection change draws again only the rows whose own state changed.
  const latest = useRef({ mw, orderedIds });
  useLayoutEffect(() => {
    latest.current = { mw, orderedIds };
  });

  return useMemo<ItemEvents>(() => {
    const open = (item: Item) => {
      const { mw } = latest.current;
      if (mw.route === 'trash') return;
      if (item.kind === 'folder') mw.openFolder(item.folder);
      else mw.runItemAction('preview', item);
    };
    const menuItems = (item: Item) => {
      const { mw } = latest.current;
      const ctx: MenuContext = {
        route: mw.route,
        driveAvailable: mw.driveAvailable,
        pinnedIds: mw.pinnedIds,
        has: mw.hasItemAction,
        run: mw.runItemAction,
        open: mw.openFolder,
      };
      return item.kind === 'folder' ? folderMenuItems(item.folder, ctx) : fileMenuItems(item.file, ctx);
    };
    const select = (id: string, mods: { toggle: boolean; range: boolean }) => {
      const { mw, orderedIds } = latest.current;
      mw.setSelection(clickSelect(mw.selection, id, mods, orderedIds));
    };
    return {
      open,
      onClick: (event, item) => select(itemId(item), { toggle: event.ctrlKey || event.metaKey, range: event.shiftKey }),
      onDoubleClick: open,
      onKeyDown: (event, item) => {
        if (event.target !== event.currentTarget) return;
        if (event.key === 'Enter') {
          event.preventDefault();
          open(item);
        } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          // Moves to the next or previous item and selects it (with Shift, the range from the anchor).
          event.preventDefault();
          const here = event.currentTarget as HTMLElement;
          const items = [...(here.closest('[role=grid]')?.querySelectorAll<HTMLElement>('[data-id]') ?? [])];
          const next = items[items.indexOf(here) + (event.key === 'ArrowDown' ? 1 : -1)];
          const id = next?.dataset.id;
          if (!next || id === undefined) return;
          next.focus();
          next.scrollIntoView?.({ block: 'nearest' });
          select(id, { toggle: false, range: event.shiftKey });
        } else if (event.key === ' ') {
          event.preventDefault();
          select(itemId(item), { toggle: event.ctrlKey || event.metaKey, range: event.shiftKey });
        }
      },
      onContextMenu: (event, item) => {
        event.preventDefault();
        const rect = (event.currentTarget as HTMLElement).getBoundingClientRect();
        const point = menuPoint(event.clientX, event.clientY, rect);
        latest.current.mw.openContextMenu(point.x, point.y, menuItems(item));
      },
      onMore: (event, item) => {
        event.stopPropagation();
        const rect = (event.currentTarget as HTMLElement).getBoundingClientRect();
        const point = event.clientX === 0 && event.clientY === 0 ? { x: rect.left, y: rect.bottom } : { x: event.clientX, y: event.clientY };
        latest.current.mw.openContextMenu(point.x, point.y, menuItems(item));
      },
      onCheck: (item) => {
        const { mw } = latest.current;
        mw.setSelection(toggleOne(mw.selection, itemId(item)));
      },
    };
  }, []);
}
