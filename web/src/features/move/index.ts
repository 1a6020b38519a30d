// "Move to…": the folder picker, then the move of the items into the picked folder.
import type { Screen } from '../../app/screen';
import { MOVE_DIALOG, MoveSlot, type MoveRequest } from './slot';

export const screen: Screen = {
  id: 'move',
  dialogs: { [MOVE_DIALOG]: MoveSlot },
  itemActions: {
    move: (target, mw) => {
      const request: MoveRequest =
        target.kind === 'file' ? { files: [target.file], folders: [] } : { files: [], folders: [target.folder] };
      mw.openDialog(MOVE_DIALOG, request);
    },
  },
  bulkActions: {
    move: (selection, mw) => mw.openDialog(MOVE_DIALOG, { files: [...selection.files], folders: [...selection.folders] }),
  },
};
