// The context menus of files and folders. The entries and their order are fixed here; each entry
// runs an item action that a screen registers, and an entry whose action nobody handles is left out.
import type { FileRecord, FolderRecord } from '../api/records';
import { isArchive, isPdf } from '../kit/fileKind';
import type { ContextMenuItem, ItemAction, ItemTarget } from './actions';
import type { Route } from './routes';

export interface MenuContext {
  route: Route;
  driveAvailable: boolean;
  pinnedIds: ReadonlySet<string>;
  has(action: ItemAction): boolean;
  run(action: ItemAction, target: ItemTarget): void;
  /** Opens a folder (the window's own entry). */
  open(folder: FolderRecord): void;
}

interface Entry {
  label: string;
  action: ItemAction | 'open';
  danger?: boolean;
}

function trashEntries(): Entry[] {
  return [
    { label: 'Restore', action: 'restore' },
    { label: 'Delete forever', action: 'delete-forever', danger: true },
  ];
}

function fileEntries(file: FileRecord, ctx: MenuContext): Entry[] {
  if (ctx.route === 'trash') return trashEntries();
  const entries: Entry[] = [
    { label: 'Preview', action: 'preview' },
    { label: 'Download', action: 'download' },
    { label: file.shared ? 'Manage sharing' : 'Share', action: 'share' },
  ];
  if (isPdf(file)) entries.push({ label: 'Send for signature…', action: 'send-for-signature' });
  entries.push({ label: file.starred ? 'Unstar' : 'Star', action: 'star' });
  if (ctx.driveAvailable) {
    entries.push(
      ctx.pinnedIds.has(file.id)
        ? { label: 'Make on-demand', action: 'make-on-demand' }
        : { label: 'Keep offline', action: 'keep-offline' },
    );
  }
  entries.push({ label: 'Move to…', action: 'move' }, { label: 'Rename', action: 'rename' }, { label: 'Make a copy', action: 'copy' });
  if (isArchive(file)) entries.push({ label: 'Extract here', action: 'extract' });
  entries.push({ label: 'Version history…', action: 'versions' }, { label: 'Move to Trash', action: 'trash', danger: true });
  return entries;
}

function folderEntries(folder: FolderRecord, ctx: MenuContext): Entry[] {
  if (ctx.route === 'trash') return trashEntries();
  return [
    { label: 'Open', action: 'open' },
    { label: 'People with access', action: 'members' },
    { label: folder.shared ? 'Manage sharing' : 'Share', action: 'share' },
    { label: 'Request files…', action: 'request-files' },
    { label: 'Download', action: 'download' },
    { label: 'Hide from Memories', action: 'hide-from-memories' },
    { label: 'Move to…', action: 'move' },
    { label: 'Rename', action: 'rename' },
    { label: 'Move to Trash', action: 'trash', danger: true },
  ];
}

function toItems(entries: Entry[], target: ItemTarget, ctx: MenuContext): ContextMenuItem[] {
  const items: ContextMenuItem[] = [];
  for (const entry of entries) {
    const { action } = entry;
    if (action === 'open') {
      if (target.kind === 'folder') items.push({ label: entry.label, danger: false, action: () => ctx.open(target.folder) });
      continue;
    }
    if (!ctx.has(action)) continue;
    items.push({ label: entry.label, danger: entry.danger === true, action: () => ctx.run(action, target) });
  }
  return items;
}

export function fileMenuItems(file: FileRecord, ctx: MenuContext): ContextMenuItem[] {
  return toItems(fileEntries(file, ctx), { kind: 'file', file }, ctx);
}

export function folderMenuItems(folder: FolderRecord, ctx: MenuContext): ContextMenuItem[] {
  return toItems(folderEntries(folder, ctx), { kind: 'folder', folder }, ctx);
}

/** The room a menu keeps from the window's edges. */
export const MENU_MARGIN = 4;

export interface Size {
  width: number;
  height: number;
}

export interface MenuPlace {
  left: number;
  top: number;
  /** Set when the menu is taller than the window leaves it: it scrolls within this height. */
  maxHeight?: number;
}

/**
 * Where a menu of the measured size opens for a point: at the point, moved left and up as far as it
 * must to lie inside the window, and never beyond its top or left edge (a menu taller than the window
 * scrolls).
 */
export function placeMenu(x: number, y: number, menu: Size, window: Size): MenuPlace {
  const room = window.height - 2 * MENU_MARGIN;
  const left = Math.max(MENU_MARGIN, Math.min(x, window.width - MENU_MARGIN - menu.width));
  if (menu.height > room) return { left, top: MENU_MARGIN, maxHeight: room };
  return { left, top: Math.max(MENU_MARGIN, Math.min(y, window.height - MENU_MARGIN - menu.height)) };
}

/** The point of a menu opened by a right-click; from the keyboard (0, 0) a point inside the element. */
export function menuPoint(
  clientX: number,
  clientY: number,
  rect: { left: number; top: number; height: number },
): { x: number; y: number } {
  if (clientX === 0 && clientY === 0) return { x: rect.left + 24, y: rect.top + Math.min(rect.height, 32) };
  return { x: clientX, y: clientY };
}
