// The in-window preview of one file.
import type { Screen } from '../../app/screen';
import { PREVIEW_DIALOG, PreviewSlot } from './slot';

export const screen: Screen = {
  id: 'preview',
  dialogs: { [PREVIEW_DIALOG]: PreviewSlot },
  itemActions: {
    preview: (target, mw) => {
      if (target.kind === 'file') mw.openDialog(PREVIEW_DIALOG, target.file);
    },
  },
};
