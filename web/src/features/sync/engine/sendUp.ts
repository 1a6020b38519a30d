// Sending this computer's changes up: deletions (within a guard), new files and new versions. A
// version replaces the account's only over the version this computer last had; another one is kept
// beside as a cloud copy first.
import { ABSENT } from './bringDown';
import { FolderIds } from './folderIds';
import { identityOf, stampOf, type FileStamp } from './identity';
import { freeCopyPath } from './place';
import { isFolderGone } from './ports';
import { isTransferTemp, isUnlistedPath, splitPath } from './paths';
import { freeBeside } from './journal';
import type { Pending } from './pending';
import { answered, recordTransfer, sending, storeNodesBatched, storeNodesNow } from './record';
import { changedHere } from './renumbering';
import type { Run } from './runState';
import { MAX_LOCAL_DELETIONS, UPLOADING_TEXT } from './texts';
import type { ChangeEntry, ReplaceExpectation, ReplaceOutcome, ScanEntry, SyncNode, UploadReceipt } from './types';

/** A replace over a version this computer never had: refused, answering the version the account holds. */
const NEVER_HAD: ReplaceExpectation = { updatedAt: '' };

/** Recorded files missing here go to the account's Trash; more than MAX_LOCAL_DELETIONS at once, none. */
export async function sendLocalDeletes(run: Run): Promise<void> {
  const missing: string[] = [];
  for (const [path, node] of run.nodes.entries()) {
    if (run.slice.due()) await run.slice.giveWay();
    if (node.remoteId === '' || run.local.has(path) || run.blocked.has(path) || run.unseen(path)) continue;
    if (isUnlistedPath(path) || isTransferTemp(path) || changedInFeed(run, path, node)) continue;
    missing.push(path);
  }
  if (missing.length === 0) return;
  if (run.firstScanEmpty || missing.length > MAX_LOCAL_DELETIONS) {
    run.guardCount = missing.length;
    return;
  }
  let sent = false;
  for (const path of missing) {
    run.check();
    const node = run.nodes.get(path);
    if (!node || (await scanCannotSee(run, path))) continue;
    try {
      await run.ports.account.trashFile(node.remoteId);
    } catch {
      run.fail(path, false);
      continue;
    }
    run.nodes.delete(path);
    sent = true;
  }
  if (sent) await storeNodesNow(run);
}

/**
 * True when this run's feed changes the recorded file (another version, another place, out of the
 * selection): the account's change was applied, or is read again by the next run, instead.
 */
function changedInFeed(run: Run, path: string, node: SyncNode): boolean {
  const entry = run.feed.upserts.get(node.remoteId);
  if (entry === undefined) return false;
  return run.placement.get(entry.id) !== path || (entry.updatedAt ?? '') !== node.remoteUpdatedAt;
}

/**
 * True when a file the scan did not list may still be there: the path exists (a link, or a name
 * the scan skips), or a folder on its way cannot be entered. A folder in its place means the file
 * is gone (replaced by a folder of the same name).
 */
async function scanCannotSee(run: Run, path: string): Promise<boolean> {
  const exists = (p: string) => run.ports.local.exists(p);
  if (await exists(run.abs(path))) return !(await exists(`${run.abs(path)}/.`));
  let dir = splitPath(path).dir;
  while (dir !== '') {
    // A file of the user's on its way: nothing can lie below it, the file is gone.
    if (run.local.has(dir)) return false;
    const abs = run.abs(dir);
    if (await exists(`${abs}/.`)) return false;
    if (await exists(abs)) return true;
    dir = splitPath(dir).dir;
  }
  return false;
}

export async function sendLocalChanges(run: Run): Promise<void> {
  for (const [path, local] of run.local) {
    if (run.slice.due()) await run.slice.giveWay();
    run.check();
    if (run.blocked.has(path)) continue;
    const node = run.nodes.get(path);
    if (node && !(await changedHere(run, node, local))) continue;
    const { dir, name } = splitPath(path);
    if (node && node.remoteId !== '') {
      if (!(await sendUp(run, path, node, local)).sent) continue;
    } else if (run.byPath.has(path) && !livesElsewhere(run, run.byPath.get(path) as ChangeEntry, path)) {
      const entry = run.byPath.get(path) as ChangeEntry;
      // The account holds a file here this run did not bring down: take it for this file only when
      // they agree in size; otherwise both stay as they are.
      if (entry.size !== local.size) continue;
      run.nodes.set(path, { remoteId: entry.id, remoteUpdatedAt: entry.updatedAt ?? '', ...stampOf(local), unverified: true });
    } else if (run.selection.mode === 'all') {
      let sent: UploadReceipt;
      try {
        sent = await uploadNew(run, local.absPath, dir, name);
      } catch {
        run.fail(path, false);
        continue;
      }
      run.nodes.set(path, ownUpload(run, sent, local));
    } else {
      continue;
    }
    run.emit(run.progress(UPLOADING_TEXT));
    await storeNodesBatched(run);
  }
  await storeNodesNow(run);
}

/**
 * Whether the account file at a path has its local copy at another path (recorded there, or placed
 * there by this run): a local file at its path is then a file of its own, such as an edit kept where
 * another file was renamed to.
 */
function livesElsewhere(run: Run, entry: ChangeEntry, path: string): boolean {
  const at = run.nodes.pathOf(entry.id) ?? run.placement.get(entry.id);
  return at !== undefined && at !== path;
}

/** The account version this computer last had for the record, or NEVER_HAD when it cannot vouch for one. */
function knownVersion(run: Run, node: SyncNode): ReplaceExpectation {
  // Matched by size alone, or an own write whose version is not known yet: nothing to vouch for.
  if (node.unverified || node.echoAfter !== undefined || node.remoteUpdatedAt === '') return NEVER_HAD;
  const entry = run.feed.upserts.get(node.remoteId);
  if (entry && entry.updatedAt === node.remoteUpdatedAt && entry.size !== undefined) {
    return { updatedAt: node.remoteUpdatedAt, size: entry.size };
  }
  return { updatedAt: node.remoteUpdatedAt };
}

/**
 * Sends the local version of path up in place of the account's, only over the version this
 * computer last had (checked with the service just before). When the account holds another one,
 * changed meanwhile or never fetched here, it is a conflict like any other: that version is kept
 * beside as a cloud copy first (sent up as a file of its own too when copyUp), then replaced.
 */
export async function sendUp(run: Run, path: string, node: SyncNode, local: ScanEntry, copyUp = false): Promise<{ sent: boolean; copy?: string }> {
  const { dir, name } = splitPath(path);
  let expect = knownVersion(run, node);
  let copy: string | undefined;
  for (let attempt = 0; ; attempt += 1) {
    // A replace over a version this computer never had is refused whatever happens: nothing to look for.
    const transfer: Pending | null =
      expect.updatedAt === ''
        ? null
        : { kind: 'replace', path, id: node.remoteId, base: expect.updatedAt, ...stampOf(local), after: run.feedEnd };
    if (transfer) await sending(run, transfer);
    let outcome: ReplaceOutcome;
    try {
      outcome = await run.ports.transfers.replace(run.token, node.remoteId, local.absPath, name, expect);
    } catch {
      // It may have been made all the same (its answer lost): it stays pending, for the next run to look for.
      run.fail(path, false);
      return { sent: false, copy };
    }
    if (outcome.replaced) {
      const next: SyncNode = { remoteId: node.remoteId, remoteUpdatedAt: outcome.updatedAt ?? expect.updatedAt, ...sentOf(outcome, local) };
      if (outcome.updatedAt === undefined) next.echoAfter = run.feedEnd;
      run.nodes.set(path, next);
      if (transfer) await answered(run, transfer);
      return { sent: true, copy };
    }
    if (transfer) await answered(run, transfer);
    if (outcome.updatedAt === undefined) break;
    // Once that version is kept (beside, or as a file of its own), the record names it, so a
    // replace that fails, however often, never fetches it again; with a time no file has, the local
    // version counts as changed until sent.
    const kept: SyncNode = { remoteId: node.remoteId, remoteUpdatedAt: outcome.updatedAt, size: node.size, mtime: -1 };
    const version = outcome.size === undefined ? { updatedAt: outcome.updatedAt } : { updatedAt: outcome.updatedAt, size: outcome.size };
    // Once per run: an account that changes again at once is met by the next run.
    if (attempt > 0) break;
    const copied = await keepAccountVersion(run, path, node, kept, version, copyUp ? dir : null);
    if (copied === null) return { sent: false, copy };
    copy = copied;
    expect = version;
  }
  run.fail(path, false);
  return { sent: false, copy };
}

/**
 * Fetches the account's version of a file beside path as a cloud copy (path's record then names that
 * version: kept) and, given its folder, sends the copy up as a file of its own, recorded. Answers the
 * copy's path, or null when the version could not be kept so (then nothing may replace it): a copy
 * that could not go up leaves again (the record as it was), and one that cannot leave either stays
 * here, unrecorded, as the version kept beside.
 */
async function keepAccountVersion(
  run: Run,
  path: string,
  node: SyncNode,
  kept: SyncNode,
  version: { updatedAt: string; size?: number },
  upInto: string | null,
): Promise<string | null> {
  const wanted = await freeCopyPath(run, path);
  let copy = wanted;
  const transfer: Pending = {
    kind: 'copy',
    path,
    copy: wanted,
    id: node.remoteId,
    updatedAt: version.updatedAt,
    from: run.seconds(),
    record: kept,
    beside: freeBeside(run, wanted),
  };
  if (version.size !== undefined) transfer.size = version.size;
  await sending(run, transfer);
  try {
    const placed = await run.ports.transfers.download(run.token, node.remoteId, run.abs(wanted), ABSENT, run.root);
    copy = run.relativeOf(placed.path) ?? wanted;
    run.reserved.add(copy);
  } catch {
    run.fail(path, false);
    return null;
  }
  run.nodes.set(path, kept);
  await answered(run, transfer);
  if (upInto === null) return copy;
  const scanned = (await run.scanFolder()).find((entry) => entry.relPath === copy);
  let sent: UploadReceipt;
  try {
    if (!scanned) throw new Error('the copy is gone');
    sent = await uploadNew(run, scanned.absPath, upInto, splitPath(copy).name);
  } catch {
    run.fail(path, false);
    if (!scanned) {
      run.nodes.set(path, node);
      return null;
    }
    // The account still holds that version: the copy leaves again, so that no run leaves one more.
    try {
      await run.ports.local.trash(scanned.absPath);
      run.nodes.set(path, node);
    } catch {
      // It stays here as the version kept beside.
    }
    await recordTransfer(run);
    return null;
  }
  run.nodes.set(copy, ownUpload(run, sent, scanned));
  await recordTransfer(run);
  return copy;
}

/**
 * Uploads a new file into relDir: straight into its account folder when this run knows it, else by
 * path from the nearest folder it knows. Only a folder the service refuses as gone is sure to have
 * received nothing: it is forgotten with the folders below it, and the file goes again from the
 * nearest folder still known. After any other failure the file may have been made with its reply
 * lost: it waits, and the next run pairs it from the feed by path and size.
 */
async function uploadNew(run: Run, absPath: string, relDir: string, name: string): Promise<UploadReceipt> {
  run.folderIds ??= new FolderIds(run.folders);
  const ids = run.folderIds;
  for (;;) {
    const place = ids.placeOf(relDir);
    try {
      const sent = await run.ports.transfers.upload(run.token, absPath, place, name);
      ids.learn(place, sent);
      return sent;
    } catch (err) {
      if (place.folderId === null || !isFolderGone(err)) throw err;
      ids.forget(place.folderId);
    }
  }
}

/** The record of an own upload: what the native side says it sent, else what the scan saw. */
function ownUpload(run: Run, sent: UploadReceipt, scanned: ScanEntry): SyncNode {
  const stamp = sent.size !== undefined && sent.mtime !== undefined ? stampOf({ ...sent, size: sent.size, mtime: sent.mtime }) : stampOf(scanned);
  return { remoteId: sent.id, remoteUpdatedAt: '', ...stamp, echoAfter: run.feedEnd };
}

/** The size, mtime and identity a replace sent, when the native side tells them, else what the scan saw. */
function sentOf(outcome: ReplaceOutcome, scanned: ScanEntry): FileStamp {
  const known = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;
  if (!known(outcome.sentSize) || !known(outcome.sentMtime)) return stampOf(scanned);
  const identity = identityOf({ mtimeNs: outcome.sentMtimeNs, dev: outcome.sentDev, ino: outcome.sentIno });
  return { size: outcome.sentSize, mtime: outcome.sentMtime, ...identity };
}
