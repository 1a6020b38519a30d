// Sharing: the public link of a file or folder, and the people with access to a folder.
import type { Screen } from '../../app/screen';
import type { MembersFolder } from './MembersDialog';
import type { ShareTarget } from './ShareDialog';
import { MEMBERS_DIALOG, MembersSlot, SHARE_DIALOG, ShareSlot } from './slots';

export const screen: Screen = {
  id: 'sharing',
  dialogs: { [SHARE_DIALOG]: ShareSlot, [MEMBERS_DIALOG]: MembersSlot },
  itemActions: {
    share: (target, mw) => {
      const item = target.kind === 'file' ? target.file : target.folder;
      const share: ShareTarget = { id: item.id, name: item.name, isFolder: target.kind === 'folder', shared: Boolean(item.shared) };
      mw.openDialog(SHARE_DIALOG, share);
    },
    members: (target, mw) => {
      if (target.kind === 'folder') mw.openDialog(MEMBERS_DIALOG, target.folder satisfies MembersFolder);
    },
  },
};
