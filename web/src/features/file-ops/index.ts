// File operations: Trash, restore, delete forever, new folder, rename, star, copy, extract, compress,
// hide from Memories, uploads, drops, downloads and offline pins.
import type { Screen } from '../../app/screen';
import * as items from './itemActions';
import { actionContext, asItem, NAME_DIALOG } from './mainWindow';
import { NameDialog } from './NameDialog';
import { downloadFile, downloadFolder, downloadSelection, togglePin, uploadDropped, uploadFromPicker } from './transfers';

export const screen: Screen = {
  id: 'file-ops',
  dialogs: { [NAME_DIALOG]: NameDialog },
  itemActions: {
    download: (target, mw) =>
      target.kind === 'file' ? downloadFile(target.file) : downloadFolder(actionContext(mw), target.folder),
    star: (target, mw) => {
      if (target.kind === 'file') return items.toggleStar(actionContext(mw), target.file);
    },
    'keep-offline': (target, mw) => {
      if (target.kind === 'file') return togglePin(actionContext(mw), { pinnedIds: mw.pinnedIds, refresh: mw.refreshPins }, target.file);
    },
    'make-on-demand': (target, mw) => {
      if (target.kind === 'file') return togglePin(actionContext(mw), { pinnedIds: mw.pinnedIds, refresh: mw.refreshPins }, target.file);
    },
    rename: (target, mw) => items.renameItem(actionContext(mw), asItem(target)),
    copy: (target, mw) => {
      if (target.kind === 'file') return items.copyFile(actionContext(mw), target.file);
    },
    extract: (target, mw) => {
      if (target.kind === 'file') return items.extractHere(actionContext(mw), target.file);
    },
    'hide-from-memories': (target, mw) => {
      if (target.kind === 'folder') return items.hideFromMemories(actionContext(mw), target.folder);
    },
    trash: (target, mw) => items.trashItem(actionContext(mw), asItem(target)),
    restore: (target, mw) => items.restoreItem(actionContext(mw), asItem(target)),
    'delete-forever': (target, mw) => items.deleteForever(actionContext(mw), asItem(target)),
  },
  bulkActions: {
    download: (selection, mw) => downloadSelection(actionContext(mw), selection),
    compress: (selection, mw) => items.compressSelection(actionContext(mw), selection),
    delete: (selection, mw) => items.trashSelection(actionContext(mw), selection),
  },
  windowActions: {
    'new-folder': (mw) => items.newFolder(actionContext(mw)),
    upload: (mw) => uploadFromPicker(actionContext(mw)),
    'empty-trash': (mw) => items.emptyTrash(actionContext(mw)),
  },
  onDrop: (paths, mw) => uploadDropped(actionContext(mw), paths),
};

// For the dialogs of other screens that end in a file action.
export { actionContext } from './mainWindow';
export { moveItems } from './itemActions';
export { downloadFile, downloadVersion } from './transfers';
export type { Selection } from './context';
