// The window's sidebar slot: navigation, storage meter, account entry and the settings dialog.
import type { Screen } from '../../app/screen';
import { SidebarSlot } from './SidebarSlot';

export const screen: Screen = {
  id: 'sidebar',
  sidebar: SidebarSlot,
};
