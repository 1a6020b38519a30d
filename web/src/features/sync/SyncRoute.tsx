// The "sync" route: the Sync page with the window's state and the sync actions.
import { useEffect, useMemo } from 'react';
import { currentToken } from '../../api/client';
import { useMainWindow } from '../../app/context';
import { accountKey, appSyncRuns } from './account';
import { createSyncActions } from './actions';
import { useSyncView } from './store';
import { SyncPage } from './SyncPage';

export function SyncRoute() {
  const mw = useMainWindow();
  const view = useSyncView();
  const { user, showNotice, confirmDialog, refreshPins } = mw;

  const actions = useMemo(
    () =>
      createSyncActions({
        runs: appSyncRuns,
        token: currentToken,
        account: () => accountKey(user),
        showNotice,
        confirm: confirmDialog,
        refreshCacheSize: refreshPins,
      }),
    [user, showNotice, confirmDialog, refreshPins],
  );

  // The free letters are asked whenever the page shows and whenever the drive's letter changes.
  const { refreshFreeLetters } = actions;
  useEffect(() => {
    void refreshFreeLetters();
  }, [refreshFreeLetters, view.vfsLetter]);

  return (
    <SyncPage
      signedIn={user !== null}
      root={view.root}
      progress={view.progress}
      selection={view.selection}
      freeLetters={view.freeLetters}
      realDrive={mw.driveAvailable}
      vfsLetter={view.vfsLetter}
      cacheSize={mw.cacheSize}
      actions={actions}
    />
  );
}
