// File requests: upload links into a folder, made from the folder's menu and listed on their page.
import type { Screen } from '../../app/screen';
import { FileRequestDialog } from './FileRequestDialog';
import { FileRequestsPage } from './FileRequestsPage';

export const FILE_REQUEST_DIALOG = 'file-request';

export const screen: Screen = {
  id: 'file-requests',
  routes: { 'file-requests': { component: FileRequestsPage } },
  dialogs: { [FILE_REQUEST_DIALOG]: FileRequestDialog },
  itemActions: {
    'request-files': (target, mw) => {
      if (target.kind === 'folder') mw.openDialog(FILE_REQUEST_DIALOG, { folderId: target.folder.id, folderName: target.folder.name });
    },
  },
};
