// The Sync screen: the "sync" route, the sync settings of page start, the quota mirror after each
// listing, sync's part of sign-out, and sync turned off after a sign-in with another account.
import { currentToken } from '../../api/client';
import type { Screen } from '../../app/screen';
import { signOutOfSync } from './account';
import { loadSyncSettings } from './actions';
import { remountOnDemandDrive, saveQuota } from './settings';
import { SyncAccountWatch } from './SyncAccountWatch';
import { SyncRoute } from './SyncRoute';

export const screen: Screen = {
  id: 'sync',
  routes: { sync: { component: SyncRoute } },
  settingsChain: loadSyncSettings,
  afterLoad: ({ usage, firstLoad }) => {
    saveQuota(usage.limit, usage.used);
    const token = currentToken();
    if (firstLoad && token !== null) void remountOnDemandDrive(token);
  },
  onSignOut: signOutOfSync,
  overlays: [SyncAccountWatch],
};
