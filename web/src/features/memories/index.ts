// Memories and Photos: the service's picks of the account's photos and videos, and their settings.
// ("Hide from Memories" on a folder is one of the file actions.)
import type { Screen } from '../../app/screen';
import { MEMORIES_SETTINGS_DIALOG, MemoriesSettingsDialog } from './MemoriesSettingsDialog';
import { MemoriesView } from './MemoriesView';
import { PhotosView } from './PhotosView';
import { MemoriesSettingsButton } from './SettingsButton';

export const screen: Screen = {
  id: 'memories',
  routes: { memories: { component: MemoriesView }, photos: { component: PhotosView } },
  dialogs: { [MEMORIES_SETTINGS_DIALOG]: MemoriesSettingsDialog },
  toolbarButtons: [{ id: 'memories-settings', routes: ['memories'], component: MemoriesSettingsButton }],
};
