// What ties sync to the signed-in account: the key its stored state is kept under, the page's one
// hold on runs, and what sign-out does to sync.
import type { UserRecord } from '../../api/records';
import { appSyncEngine, createSyncRuns } from './runs';
import { cleanUpLegacyDrive, unmountOnDemandDrive } from './settings';
import { updateSyncView } from './store';

export const appSyncRuns = createSyncRuns(appSyncEngine);

/** The account's e-mail address, the one field every sign-in answer carries; null when signed out. */
export function accountKey(user: UserRecord | null): string | null {
  const email = user?.email?.trim().toLowerCase();
  return email ? email : null;
}

/**
 * Sign-out: a run under way for the account stops (it keeps what it finished, under that account) and
 * reports nothing more to the page, the on-demand drive is unmounted and the older drive cleaned up.
 * The sync folder and the choice of what syncs stay.
 */
export async function signOutOfSync(runs = appSyncRuns): Promise<void> {
  if (runs.busy()) runs.cancel();
  runs.detach();
  updateSyncView({ progress: null });
  await unmountOnDemandDrive();
  await cleanUpLegacyDrive();
  updateSyncView({ vfsLetter: null });
}
