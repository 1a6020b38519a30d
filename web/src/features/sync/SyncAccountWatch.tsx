// Drawn for the window's whole life: after a sign-in with another account than the one the sync
// folder belongs to, sync is off until turned on again (which says whose files the folder holds).
import { useEffect } from 'react';
import { useMainWindow } from '../../app/context';
import { accountKey } from './account';
import { syncOffForAnotherAccount } from './actions';
import { useSyncView } from './store';

export function SyncAccountWatch() {
  const { user } = useMainWindow();
  const account = accountKey(user);
  const { root } = useSyncView();
  useEffect(() => {
    // Also when the root arrives after the account (the settings are read at start, in any order).
    if (root !== null) syncOffForAnotherAccount(account);
  }, [account, root]);
  return null;
}
