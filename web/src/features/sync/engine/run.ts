// One two-way sync run between the local sync folder and the account: the account's changes come
// down, files that left the selection and files deleted in the account leave the folder, local
// deletions and changes go up. Every step is built so that no version of a file is lost: a file
// changed on both sides keeps both versions, a failed transfer keeps the feed position so the change
// is tried again, and nothing the scan cannot see is deleted. The phases live in their own modules
// (bringDown, takeOff, sendUp, record); the order of the steps is here.
import { errorText } from '../../../api/client';
import { exclusiveRun, isCurrent } from './control';
import { bringDownAccountChanges, retryClashes } from './bringDown';
import { foldFeedSteps, readFeed } from './feed';
import { readJournal, resolveLanded, resolveReplaces, takeJournal } from './journal';
import { NodeTable } from './nodes';
import { normaliseRoot } from './paths';
import { place, takeScan } from './place';
import { appPorts } from './ports';
import { endStopped, endSuperseded, finishRun, recordDownloads, resolveOwnWrites, tryStoreNodes } from './record';
import { Halt, Run, safeReport, StopRequested, Superseded } from './runState';
import { sendLocalChanges, sendLocalDeletes } from './sendUp';
import { loadSyncStateSteps, readOwner, recordsAccount } from './state';
import { sliced } from './slices';
import { applyAccountDeletes, removeUnselected } from './takeOff';
import { CHECKING_TEXT, OTHER_ACCOUNT_TEXT, SYNC_FAILED_TEXT } from './texts';
import type { SyncPorts, SyncReport, SyncRunContext } from './types';

/**
 * Performs one sync run of root with the account; reports every step through report and never
 * rejects. A run started while another is under way supersedes it (the older one writes and reports
 * nothing more) and starts once it has ended.
 */
export async function runFolderSync(token: string, root: string, report: SyncReport, context: SyncRunContext): Promise<void> {
  await exclusiveRun(async (ticket) => {
    const ports: SyncPorts = { ...appPorts(), ...context.ports };
    try {
      await execute(new Run(ticket, token, normaliseRoot(root), report, context.selection, context.account, ports));
    } catch (err) {
      // Never thrown to the caller: a fault of the engine itself ends the run like any failure.
      if (isCurrent(ticket)) safeReport(report, { state: 'error', downloaded: 0, total: 0, message: errorText(err, SYNC_FAILED_TEXT) });
    }
  });
}

async function execute(run: Run): Promise<void> {
  try {
    await steps(run);
  } catch (err) {
    if (err instanceof Halt) {
      if (err.progress) run.emit(err.progress);
      return;
    }
    if (err instanceof StopRequested) return endStopped(run);
    if (err instanceof Superseded) return endSuperseded(run);
    if (!isCurrent(run.ticket)) return;
    const stored = await tryStoreNodes(run);
    const message = stored.ok ? errorText(err, SYNC_FAILED_TEXT) : stored.error;
    run.emit({ state: 'error', downloaded: 0, total: 0, message });
  }
}

async function steps(run: Run): Promise<void> {
  if (belongsElsewhere(run)) throw new Halt({ state: 'error', downloaded: 0, total: 0, message: OTHER_ACCOUNT_TEXT });
  const stored = await sliced(loadSyncStateSteps(run.ports.storage, run.owner), run.slice);
  run.nodes = await sliced(NodeTable.build(stored.nodes), run.slice);
  // What an earlier run did after its records were last stored (it died, or a reply never came).
  takeJournal(run, readJournal(run.ports.storage, run.owner));
  run.folders = stored.folders;
  run.emit({ state: 'running', downloaded: 0, total: 0, message: CHECKING_TEXT });

  await readAccountChanges(run, stored.cursor, stored.parked);
  await resolveOwnWrites(run);

  // The scan comes first: a file that has to share its path takes a name no local file has.
  run.lookedAt = run.seconds();
  await takeScan(run, await run.ports.local.scan(run.root));
  await resolveReplaces(run);
  await resolveLanded(run);
  await place(run);

  await bringDownAccountChanges(run);
  await recordDownloads(run);
  await removeUnselected(run);
  await applyAccountDeletes(run);
  await retryClashes(run);
  await sendLocalDeletes(run);
  await sendLocalChanges(run);
  await finishRun(run);
}

/**
 * Reads the account's changes since the stored position (the whole feed when nothing is recorded).
 * What earlier runs could not apply comes first, so that any later change of the same file wins. A
 * folder renamed or moved moves every file below it, which the feed does not list one by one: the
 * whole feed is read then, as after a new selection (own writes are still looked for after the
 * position they were made at).
 */
async function readAccountChanges(run: Run, cursor: string | null, parked: unknown[]): Promise<void> {
  run.feedStart = run.nodes.size === 0 ? null : cursor;
  const read = await readFeed(run.ports.account, run.feedStart, () => run.check());
  run.feed = await sliced(foldFeedSteps([...parked, ...read.entries], run.folders), run.slice);
  run.feedEnd = read.cursor;
  if (!run.feed.foldersMoved || run.feedStart === null) return;
  const whole = await readFeed(run.ports.account, null, () => run.check());
  const { seen } = run.feed;
  run.feed = { ...(await sliced(foldFeedSteps([...parked, ...whole.entries], run.folders), run.slice)), seen };
  run.feedEnd = whole.cursor;
}

/**
 * True when the folder belongs to another account: the account it was set up for, or (for a folder
 * set up before that was kept) the account whose records are stored for it. Such a run changes nothing.
 */
function belongsElsewhere(run: Run): boolean {
  const owner = readOwner(run.ports.storage);
  if (owner !== null && owner.root === run.root) return owner.account !== run.owner.account;
  const recorded = recordsAccount(run.ports.storage, run.root);
  return recorded !== null && recorded !== run.owner.account;
}
