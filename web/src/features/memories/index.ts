// Memories and Photos: the service's picks of the account's photos and videos, and their settings.
import type { Screen } from '../../app/screen';
import { hideFolderFromMemories } from './hide';
import { MEMORIES_SETTINGS_DIALOG, MemoriesSettingsDialog } from './MemoriesSettingsDialog';
import { MemoriesView } from './MemoriesView';
import { PhotosView } from './PhotosView';
import { MemoriesSettingsButton } from './SettingsButton';
import { getMemoriesSettings, saveMemoriesSettings } from '../../api/library';

export const screen: Screen = {
  id: 'memories',
  routes: { memories: { component: MemoriesView }, photos: { component: PhotosView } },
  dialogs: { [MEMORIES_SETTINGS_DIALOG]: MemoriesSettingsDialog },
  toolbarButtons: [{ id: 'memories-settings', routes: ['memories'], component: MemoriesSettingsButton }],
  itemActions: {
    'hide-from-memories': (target, mw) => {
      if (target.kind !== 'folder') return;
      return hideFolderFromMemories(target.folder.id, target.folder.name, {
        get: getMemoriesSettings,
        save: saveMemoriesSettings,
        notice: mw.showNotice,
      });
    },
  },
};
