// Recording a run: the stores of the records (batched while files go up), own writes recognised
// when the feed shows them again, the real size and mtime of downloads, and the run's last report.
import { STORAGE_KEYS } from '../../../native/localStore';
import { isCurrent, ownsState } from './control';
import { foldFeedSteps, readFeed, type FoldedFeed } from './feed';
import { differs, stampOf } from './identity';
import { answeredLine, appendJournal, journalFull, resolveLanded, restartJournal, sentLine } from './journal';
import type { Pending } from './pending';
import { Halt, Superseded, type Run } from './runState';
import { sliced } from './slices';
import { cursorValueSteps, foldersValueSteps, nodesValueSteps, parkedValueSteps, writeValue, type StoreResult } from './state';
import { clashText, failedText, guardText, keptEditsText, localNamesText, refusedText, removedText, STOPPED_TEXT, unreadableText } from './texts';
import type { SyncNode, SyncProgress } from './types';

/**
 * Sending local changes up stores the records after this many changes, or an eighth of the records;
 * in between, the journal holds what each transfer did, and a journal grown long (some thousand
 * transfers) is folded into a store of the records too.
 */
const STORE_EVERY_CHANGES = 500;

/**
 * Stores the value that value makes (in steps between which the page may have its turn), only while
 * the stored state is still the run's: after Stop syncing or a new root the run ends silently,
 * writing nothing. A store that does not fit ends the run; the stored state stays as it was.
 */
export async function store(run: Run, key: string, value: Generator<void, string>): Promise<void> {
  haltUnlessStored(run, await storeValue(run, key, value));
}

function haltUnlessStored(run: Run, result: StoreResult): void {
  if (!result.ok) throw new Halt({ state: 'error', downloaded: run.done, total: run.work.length, message: result.error });
}

/**
 * The records (and the journal) are what a run stores of the transfers it finished, also once a
 * newer run or a new selection took over; the folder map, the feed position and the parked changes
 * belong to the run that is current, and a run that is not current any more after making the value
 * (the page had its turns meanwhile) stores nothing of them.
 */
async function storeValue(run: Run, key: string, value: Generator<void, string>): Promise<StoreResult> {
  if (!ownsState(run.ticket)) throw new Halt(null);
  const text = await sliced(value, run.slice);
  if (!ownsState(run.ticket)) throw new Halt(null);
  if (key !== STORAGE_KEYS.syncNodes && !isCurrent(run.ticket)) throw new Superseded();
  return writeValue(run.ports.storage, key, text);
}

export async function tryStoreNodes(run: Run): Promise<StoreResult> {
  if (!ownsState(run.ticket)) throw new Halt(null);
  if (!run.nodes.dirty) return { ok: true };
  // The journal names the records as they now stand first, so that a death before it starts again
  // puts back nothing older than what is stored.
  appendJournal(run);
  // Downloads whose real size and mtime the rescan has not given yet are left out.
  const all = run.nodes.all();
  let result: StoreResult = { ok: false, error: '' };
  if (!run.identitiesSpared) result = await storeValue(run, STORAGE_KEYS.syncNodes, nodesValueSteps(run.owner, all, run.nodes.provisional));
  if (!result.ok) {
    // Records with identities that do not fit are stored without those that tell nothing more.
    result = await storeValue(run, STORAGE_KEYS.syncNodes, nodesValueSteps(run.owner, all, run.nodes.provisional, (path, node) => canSpareIdentity(run, path, node)));
    if (result.ok) run.identitiesSpared = true;
  }
  if (result.ok) {
    run.nodes.dirty = false;
    restartJournal(run);
    run.changesSinceStore = 0;
  }
  return result;
}

/**
 * Whether a record can be stored without its identity (comparing by size and time until next
 * recorded) with no save going unseen: the run's latest look found the file as recorded, and its time
 * lies at least a second before that look began, so any later save has a later time. A file the look
 * found otherwise (an edit that only its identity tells, not sent yet), or one written in the second
 * of the look, keeps it.
 */
function canSpareIdentity(run: Run, path: string, node: SyncNode): boolean {
  const local = run.local.get(path);
  return local !== undefined && !differs(node, local) && node.mtime < run.lookedAt - 1;
}

export async function storeNodesNow(run: Run): Promise<void> {
  haltUnlessStored(run, await tryStoreNodes(run));
}

/**
 * Records what was done (a transfer's outcome, and lines such as one sent, or answered) as it
 * happens: in the journal, or, once that has grown long or does not fit, in the records themselves
 * (downloads waiting for their size and mtime get them from a rescan first).
 */
async function journalOrStore(run: Run, lines: readonly string[] = []): Promise<void> {
  if (!ownsState(run.ticket)) throw new Halt(null);
  if (!journalFull(run) && appendJournal(run, lines).ok) return;
  if (run.nodes.provisional.size > 0) await recordDownloads(run);
  run.nodes.dirty = true;
  await storeNodesNow(run);
  appendJournal(run, lines);
}

/** Records what the records do not hold yet (in the journal, or by storing them). */
export async function recordTransfer(run: Run): Promise<void> {
  await journalOrStore(run);
}

/** A transfer about to be sent: recorded as pending until its answer comes. */
export async function sending(run: Run, transfer: Pending): Promise<void> {
  run.pending.push(transfer);
  await journalOrStore(run, [sentLine(run, transfer)]);
}

/** The answer of a transfer came (whatever it was): it is pending no more; what it did is recorded. */
export async function answered(run: Run, transfer: Pending): Promise<void> {
  run.pending = run.pending.filter((p) => p !== transfer);
  await journalOrStore(run, [answeredLine(run, transfer)]);
}

/** After a local change went up: the records are stored now and then, the journal every time. */
export async function storeNodesBatched(run: Run): Promise<void> {
  run.changesSinceStore += 1;
  if (run.changesSinceStore >= Math.max(STORE_EVERY_CHANGES, run.nodes.size / 8)) await storeNodesNow(run);
  else await recordTransfer(run);
}

/**
 * An own upload or replace is recognised by position and size: the first upsert of its id, after
 * the cursor the run that wrote it had read up to, with the size it sent. Its updatedAt becomes the
 * record's, so the echo is neither downloaded nor taken for a conflict, while any later account
 * change still differs. (An account edit of the same size made between that cursor and the write
 * is taken for the echo; the write's own echo then fetches the same content once more.)
 */
export async function resolveOwnWrites(run: Run): Promise<void> {
  const groups = new Map<string | null, string[]>();
  for (const [path, node] of run.nodes.entries()) {
    if (run.slice.due()) await run.slice.giveWay();
    if (node.echoAfter === undefined || node.remoteId === '') continue;
    const list = groups.get(node.echoAfter) ?? [];
    list.push(path);
    groups.set(node.echoAfter, list);
  }
  for (const [after, paths] of groups) {
    let seen: FoldedFeed['seen'];
    if (after === run.feedStart) {
      seen = run.feed.seen;
    } else {
      const read = await readFeed(run.ports.account, after, () => run.check());
      seen = (await sliced(foldFeedSteps(read.entries, new Map()), run.slice)).seen;
    }
    for (const path of paths) {
      if (run.slice.due()) await run.slice.giveWay();
      const node = run.nodes.get(path);
      if (!node) continue;
      const upserts = seen.get(node.remoteId) ?? [];
      // A file this client made: its first upsert is its making. A replaced file: the first upsert
      // of another version than the one it replaced.
      const echo =
        node.remoteUpdatedAt === ''
          ? upserts.slice(0, 1).find((u) => u.size === undefined || u.size === node.size)
          : upserts.find((u) => u.updatedAt !== node.remoteUpdatedAt && (u.size === undefined || u.size === node.size));
      if (echo === undefined) continue;
      node.remoteUpdatedAt = echo.updatedAt;
      delete node.echoAfter;
      run.nodes.touch(path);
    }
  }
}

/**
 * The downloads' real size and mtime, from a rescan, which also tells the rest of the run what the
 * folder holds now; then the records are stored. A download the user deleted before the rescan is
 * recorded all the same: its deletion is sent like any other.
 */
export async function recordDownloads(run: Run): Promise<void> {
  const unanswered = run.pending.some((p) => p.kind !== 'replace');
  if (run.downloaded.length === 0 && !run.keptBesideEdits && !unanswered) {
    await storeNodesNow(run);
    return;
  }
  const lookedAt = run.seconds();
  const scan = await run.scanFolder();
  run.local.clear();
  run.lookedAt = lookedAt;
  for (const entry of scan) {
    if (run.slice.due()) await run.slice.giveWay();
    run.local.set(entry.relPath, entry);
  }
  // A download whose answer did not come may have landed: found now, before anything goes up.
  if (unanswered) await resolveLanded(run);
  for (const path of run.downloaded) {
    if (run.slice.due()) await run.slice.giveWay();
    const found = run.local.get(path);
    const node = run.nodes.get(path);
    if (!node || !run.nodes.provisional.has(path)) continue;
    run.nodes.provisional.delete(path);
    run.nodes.touch(path);
    if (!found) continue;
    // A file whose size is not the download's, or written after the download ended, was edited
    // here since: its record keeps a time no file has, so that edit is sent up.
    const finished = run.downloadedAt.get(path) ?? 0;
    const edited = (node.size >= 0 && found.size !== node.size) || found.mtime > finished;
    Object.assign(node, edited ? { size: found.size, mtime: -1 } : stampOf(found));
  }
  run.downloaded.length = 0;
  run.downloadedAt.clear();
  run.keptBesideEdits = false;
  await storeNodesNow(run);
}

/** A stop keeps what was done: downloads get their real size and mtime, the records are stored. */
export async function endStopped(run: Run): Promise<void> {
  try {
    try {
      await recordDownloads(run);
    } catch (err) {
      // Without the rescan the downloads stay unrecorded; the next run adopts them from the feed.
      if (err instanceof Halt) throw err;
    }
    await storeNodesNow(run);
  } catch (err) {
    if (err instanceof Halt && err.progress) run.emit(err.progress);
    return;
  }
  run.emit({ state: 'done', downloaded: 0, total: 0, message: STOPPED_TEXT });
}

/**
 * Taken over by a newer run or a new selection: what was finished is recorded (the records stay
 * valid for the run that follows), and nothing is reported. After Stop syncing or a new root the
 * records are gone, and nothing is written.
 */
export async function endSuperseded(run: Run): Promise<void> {
  if (!ownsState(run.ticket)) return;
  try {
    try {
      await recordDownloads(run);
    } catch (err) {
      if (err instanceof Halt) throw err;
    }
    await tryStoreNodes(run);
  } catch {
    // Unrecorded downloads are found again by the next run, by path and size.
  }
}

/** The run's last report; the parked changes are stored, and the cursor when no account change failed. */
export async function finishRun(run: Run): Promise<void> {
  if (!isCurrent(run.ticket)) throw new Superseded();
  const errors: string[] = [];
  const notes: string[] = [];
  if (run.guardCount > 0) errors.push(guardText(run.guardCount));
  if (run.failures > 0) errors.push(failedText(run.failures));
  if (run.refused.length > 0 || run.feed.malformed > 0) {
    errors.push(refusedText(run.refused.length + run.feed.malformed, run.refused[0] ?? ''));
  }
  // One clash per local name, however many account files it keeps from their places.
  const clashed = [...new Set(run.clashes.values())];
  if (clashed.length > 0) errors.push(clashText(clashed.length, clashed[0] as string));
  if (run.localRefused.length > 0) errors.push(localNamesText(run.localRefused.length, run.localRefused[0] as string));
  if (run.unreadable.length > 0) errors.push(unreadableText(run.unreadable.length, run.unreadable[0] as string));
  if (run.keptEdits > 0) notes.push(keptEditsText(run.keptEdits, run.selection.mode === 'all'));
  if (run.removed > 0) notes.push(removedText(run.removed));
  // An earlier run's journal that this run took in whole, writing nothing since, leaves.
  if (run.journal.text === null) appendJournal(run);
  // What could not be applied is read again by the next run, whatever the feed position.
  await store(run, STORAGE_KEYS.syncParked, parkedValueSteps(run.owner, [...run.parked.values()]));
  // A failed account change keeps the feed position, so it is read and tried again. The folder map
  // moves with the position: a folder moved after it is read again as moved, and its files follow.
  const end = run.feedEnd;
  if (run.feedFailures === 0 && end !== null) {
    await store(run, STORAGE_KEYS.syncFolders, foldersValueSteps(run.owner, run.folders));
    await store(run, STORAGE_KEYS.syncCursor, cursorValueSteps(run.owner, end));
  }
  const message = [...errors, ...notes].join(' ');
  const progress: SyncProgress = { state: errors.length > 0 ? 'error' : 'done', downloaded: run.done, total: run.work.length };
  if (message !== '') progress.message = message;
  run.emit(progress);
}
