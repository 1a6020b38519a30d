// The actions that screens handle and the window's menus, buttons and bars start. Both sides of the
// window use them (its API in context.ts, the screen table in screen.ts, the menus in menus.ts), so
// they live here, importing nothing of the window.
import type { FileRecord, FolderRecord } from '../api/records';

/** One file or folder that an action works on. */
export type ItemTarget = { kind: 'file'; file: FileRecord } | { kind: 'folder'; folder: FolderRecord };

/** The shown items of a selection (only items on screen count). */
export interface SelectedItems {
  files: FileRecord[];
  folders: FolderRecord[];
}

/**
 * Actions on one item: context-menu entries, row buttons and details-rail buttons call these. An entry
 * whose action no screen handles is left out of menus and rails.
 */
export type ItemAction =
  | 'preview'
  | 'download'
  | 'share'
  | 'members'
  | 'request-files'
  | 'send-for-signature'
  | 'star'
  | 'keep-offline'
  | 'make-on-demand'
  | 'move'
  | 'rename'
  | 'copy'
  | 'extract'
  | 'versions'
  | 'hide-from-memories'
  | 'trash'
  | 'restore'
  | 'delete-forever';

/** Actions on the shown selection: the bulk bar's buttons. */
export type BulkAction = 'move' | 'download' | 'compress' | 'delete';

/** Actions of the window itself: toolbar buttons, the sidebar's Upload, Trash's Empty, dropped files. */
export type WindowAction = 'new-folder' | 'scan' | 'import' | 'upload' | 'empty-trash';

/** One entry of a context menu, built by menus.ts. */
export interface ContextMenuItem {
  label: string;
  danger: boolean;
  action: () => void;
}
