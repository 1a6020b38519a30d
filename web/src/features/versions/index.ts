// The version history of one file.
import type { Screen } from '../../app/screen';
import { VERSIONS_DIALOG, VersionsSlot } from './slot';

export const screen: Screen = {
  id: 'versions',
  dialogs: { [VERSIONS_DIALOG]: VersionsSlot },
  itemActions: {
    versions: (target, mw) => {
      if (target.kind === 'file') mw.openDialog(VERSIONS_DIALOG, { id: target.file.id, name: target.file.name });
    },
  },
};
