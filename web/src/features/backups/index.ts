// The Backups page: local folders copied into the account by the native side.
import type { Screen } from '../../app/screen';
import { BackupsPage } from './BackupsPage';

export const screen: Screen = {
  id: 'backups',
  routes: { backups: { component: BackupsPage } },
};
