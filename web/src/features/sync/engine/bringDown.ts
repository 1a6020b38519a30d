// Bringing the account's changes down into the folder: each selected file's new version, a file the
// account moved, and both versions kept where both sides changed. No local version is written over:
// a download replaces a file only while it is as the scan (and a fresh look just before) saw it.
import { differs, identityOf, stampOf, type FileStamp } from './identity';
import { freeCopyPath } from './place';
import { isTransferTemp, isUnlistedPath } from './paths';
import { freeBeside } from './journal';
import type { Pending } from './pending';
import { answered, recordDownloads, sending } from './record';
import { changedHere } from './renumbering';
import type { Run } from './runState';
import { downloadingText } from './texts';
import type { ChangeEntry, DestinationExpectation, DownloadPlacement, ScanEntry, SyncNode } from './types';

/** How long one fresh scan serves the checks made before replacing local files. */
const RECHECK_EVERY_MS = 1000;

/** A download that may only take a place where no file is. */
export const ABSENT: DestinationExpectation = { absent: true };

export async function bringDownAccountChanges(run: Run): Promise<void> {
  for (const entry of run.work) {
    if (run.slice.due()) await run.slice.giveWay();
    run.check();
    const path = run.placement.get(entry.id) as string;
    if (!isUnlistedPath(path) && !isTransferTemp(path)) await run.parkIfFailed(entry, () => bringDown(run, entry, path));
    run.done += 1;
    run.emit(run.progress(downloadingText(run.done, run.work.length)));
  }
}

async function bringDown(run: Run, entry: ChangeEntry, path: string): Promise<void> {
  const updatedAt = entry.updatedAt ?? '';
  const record = run.nodes.get(path);
  const local = run.local.get(path);
  if (record && record.remoteId !== '' && record.remoteId !== entry.id) return takeOver(run, entry, path, record, local);
  if (record) {
    const localChanged = local !== undefined && (await changedHere(run, record, local));
    const accountChanged = record.remoteId !== entry.id || record.remoteUpdatedAt !== updatedAt;
    if (!accountChanged) return;
    if (localChanged) {
      await keepBoth(run, entry, path, record.size);
      return;
    }
    if (local === undefined) {
      // Deleted here, changed in the account: the newer version comes back.
      await placeNew(run, entry, path);
      return;
    }
    if (record.echoAfter !== undefined && entry.size === local.size) {
      // An own write whose echo could not be placed: the sizes agree, take the account's stamp.
      await adopt(run, entry, path, local);
      return;
    }
    // Unchanged here: replace it, unless it was edited since the scan.
    const now = await recheck(run, path);
    if (now && differs(local, now)) {
      await keepBoth(run, entry, path, record.size);
      return;
    }
    if (now === null) await download(run, entry, path, ABSENT);
    else await replaceUnchanged(run, entry, path, local, now, record.unverified === true);
    return;
  }
  if (local) return meetLocal(run, entry, path, local);
  await placeNew(run, entry, path);
}

/** An account file arriving where a local file without a record lies: paired by size, or both kept. */
async function meetLocal(run: Run, entry: ChangeEntry, path: string, local: ScanEntry): Promise<void> {
  if (entry.size !== undefined && entry.size === local.size) {
    await adopt(run, entry, path, local);
  } else {
    await keepBoth(run, entry, path, local.size);
  }
}

/**
 * path is held by a recorded file that leaves it in this run (moved away, deleted in the account,
 * out of the selection). Its copy here, unchanged, is replaced (one paired by size alone goes to
 * the Trash first: it may hold a version the account never had); an edited copy stays as a file of
 * its own, and the arriving file meets it as it meets any local file.
 */
async function takeOver(run: Run, entry: ChangeEntry, path: string, holder: SyncNode, local: ScanEntry | undefined): Promise<void> {
  const now = local === undefined ? null : await recheck(run, path);
  if (local === undefined || now === null) return placeNew(run, entry, path);
  const unchanged = !(await changedHere(run, holder, local)) && !differs(local, now);
  if (!unchanged) {
    run.nodes.delete(path);
    if (run.feed.deletes.has(holder.remoteId)) run.keptEdits += 1;
    return meetLocal(run, entry, path, now);
  }
  await replaceUnchanged(run, entry, path, local, now, holder.unverified === true);
}

/**
 * Replaces a local copy that is as it was synced (now: as it stands just before). One paired by size
 * alone may hold a version the account never had: it goes to the Trash first.
 */
async function replaceUnchanged(run: Run, entry: ChangeEntry, path: string, local: ScanEntry, now: ScanEntry, pairedBySize: boolean): Promise<void> {
  if (!pairedBySize) return download(run, entry, path, stampOf(now));
  try {
    await run.ports.local.trash(local.absPath);
  } catch {
    run.fail(path);
    return;
  }
  await download(run, entry, path, ABSENT);
}

/**
 * Downloads to a path where the scan saw no file. A local file on its way or a folder in its place
 * is a clash: reported by name and kept for the next run, so the rest syncs and the feed moves on.
 * A file that appeared since (or one the scan cannot see, a link) is left alone.
 */
async function placeNew(run: Run, entry: ChangeEntry, path: string): Promise<void> {
  const clash = await clashAt(run, path);
  if (clash !== null) {
    run.clashes.set(entry.id, clash);
    run.park(entry);
    return;
  }
  if (await run.ports.local.exists(run.abs(path))) return run.fail(path);
  await download(run, entry, path, ABSENT);
}

/** The local path that keeps path from being a file: a file on its way, or a folder at it. */
async function clashAt(run: Run, path: string): Promise<string | null> {
  for (let cut = path.indexOf('/'); cut > 0; cut = path.indexOf('/', cut + 1)) {
    const dir = path.slice(0, cut);
    if (run.local.has(dir)) return dir;
  }
  return (await run.ports.local.exists(`${run.abs(path)}/.`)) ? path : null;
}

/**
 * Clashes that the account's own deletions of this run may have settled (a file replaced by a
 * folder of the same name in the account) are tried once more.
 */
export async function retryClashes(run: Run): Promise<void> {
  if (run.clashes.size === 0) return;
  for (const id of [...run.clashes.keys()]) {
    run.check();
    const entry = run.feed.upserts.get(id);
    const path = run.placement.get(id);
    if (!entry || path === undefined || (await clashAt(run, path)) !== null) continue;
    run.clashes.delete(id);
    run.parked.delete(id);
    await run.parkIfFailed(entry, () => bringDown(run, entry, path));
  }
  await recordDownloads(run);
}

/**
 * The file as a fresh scan sees it, just before a download replaces it. One scan serves the checks
 * of the next second, so a run that replaces many files scans about once a second, not once a file.
 */
async function recheck(run: Run, path: string): Promise<ScanEntry | null> {
  if (run.fresh === null || run.ports.now() - run.freshAt >= RECHECK_EVERY_MS) {
    const fresh = new Map<string, ScanEntry>();
    for (const entry of await run.scanFolder()) {
      if (run.slice.due()) await run.slice.giveWay();
      fresh.set(entry.relPath, entry);
    }
    run.fresh = fresh;
    run.freshAt = run.ports.now();
  }
  return run.fresh.get(path) ?? null;
}

/** Pairs a local file with the account file at its path by size alone: marked unverified. */
async function adopt(run: Run, entry: ChangeEntry, path: string, local: ScanEntry): Promise<void> {
  await record(run, entry, path, { remoteId: entry.id, remoteUpdatedAt: entry.updatedAt ?? '', ...stampOf(local), unverified: true });
}

/**
 * Records the file at path; when the account moved it there, its copy at the old path leaves. A
 * download's record waits for the rescan's size and mtime (provisional).
 */
async function record(run: Run, entry: ChangeEntry, path: string, node: SyncNode, provisional = false): Promise<void> {
  const moved = run.movedFrom.get(entry.id);
  const old = moved === undefined ? undefined : run.nodes.get(moved);
  run.nodes.set(path, node);
  if (provisional) run.nodes.provisional.add(path);
  if (moved !== undefined && old && old.remoteId === entry.id) await retireCopy(run, moved, old);
}

/**
 * Downloads over path only while the file there is still as expect says when the download ends
 * (the native command checks just before it renames); an edit saved meanwhile stays, and the
 * account's version lands beside it as a conflict copy.
 */
async function download(run: Run, entry: ChangeEntry, path: string, expect: DestinationExpectation): Promise<void> {
  const transfer: Pending = {
    kind: 'download',
    path,
    id: entry.id,
    updatedAt: entry.updatedAt ?? '',
    from: run.seconds(),
    beside: freeBeside(run, path),
    ...sizeOf(entry),
  };
  await sending(run, transfer);
  let placed: DownloadPlacement;
  try {
    placed = await run.ports.transfers.download(run.token, entry.id, run.abs(path), expect, run.root);
  } catch {
    // It may have landed all the same (its answer lost): it stays pending, for the next run to look for.
    run.fail(path);
    // A file the account moved stays where it was until its new place is written: its local edits
    // wait too, since they belong to a version this computer has not seen.
    const moved = run.movedFrom.get(entry.id);
    if (moved !== undefined) run.blocked.add(moved);
    return;
  }
  if (placed.keptBeside) {
    await keptBeside(run, entry, path, placed);
  } else {
    run.downloaded.push(path);
    run.downloadedAt.set(path, run.seconds());
    // What was written, which may be a later version than the feed described.
    const size = placed.size ?? entry.size ?? -1;
    const stamp = placedStamp(placed);
    // Without the placed file's identity, the rescan gives its size and time.
    await record(run, entry, path, { remoteId: entry.id, remoteUpdatedAt: entry.updatedAt ?? '', ...(stamp ?? { size, mtime: 0 }) }, stamp === undefined);
  }
  await answered(run, transfer);
}

/** An account file's size, as a pending transfer notes it when the feed gives it. */
function sizeOf(entry: ChangeEntry): { size?: number } {
  return entry.size === undefined ? {} : { size: entry.size };
}

/**
 * The stamp of the file a download put in place, when the native side tells it with its identity:
 * a file saved or moved there afterwards, even of that size and an older time, is then told from
 * it. (Without an identity the rescan is the first look at it.)
 */
function placedStamp(placed: DownloadPlacement): FileStamp | undefined {
  const { size, mtime } = placed;
  if (typeof size !== 'number' || typeof mtime !== 'number' || !Number.isSafeInteger(size) || !Number.isSafeInteger(mtime) || size < 0 || mtime < 0) return undefined;
  const identity = identityOf(placed);
  return identity === undefined ? undefined : { size, mtime, ...identity };
}

/**
 * The file at path changed while its download ran and the account's version lies beside it: like
 * any conflict, the record takes the account's stamp and a time no file has, so the local edit is
 * sent up once the rescan has seen it.
 */
async function keptBeside(run: Run, entry: ChangeEntry, path: string, placed: DownloadPlacement): Promise<void> {
  const beside = run.relativeOf(placed.path);
  if (beside !== null) run.reserved.add(beside);
  run.keptBesideEdits = true;
  const existing = run.nodes.get(path);
  await record(run, entry, path, { remoteId: entry.id, remoteUpdatedAt: entry.updatedAt ?? '', size: existing?.size ?? -1, mtime: -1 });
}

/**
 * Both versions stay: the account's is written beside the local file under a free conflict-copy
 * name, and the record is set so that the local version is sent up at the end of the run (a time no
 * file has: it counts as changed until sent, even where it differed only by an identity that a later
 * run reads through as renumbered). When the copy cannot be made, the local version does not
 * replace the account's.
 */
async function keepBoth(run: Run, entry: ChangeEntry, path: string, size: number): Promise<void> {
  const copy = await freeCopyPath(run, path);
  const node: SyncNode = { remoteId: entry.id, remoteUpdatedAt: entry.updatedAt ?? '', size, mtime: -1 };
  const transfer: Pending = {
    kind: 'copy',
    path,
    copy,
    id: entry.id,
    updatedAt: node.remoteUpdatedAt,
    from: run.seconds(),
    record: node,
    beside: freeBeside(run, copy),
    ...sizeOf(entry),
  };
  await sending(run, transfer);
  try {
    const placed = await run.ports.transfers.download(run.token, entry.id, run.abs(copy), ABSENT, run.root);
    if (placed.keptBeside) run.keptBesideEdits = true;
  } catch {
    run.fail(path);
    return;
  }
  await record(run, entry, path, node);
  await answered(run, transfer);
}

async function retireCopy(run: Run, oldPath: string, synced: FileStamp): Promise<void> {
  run.movedFrom.forEach((path, id) => path === oldPath && run.movedFrom.delete(id));
  run.nodes.delete(oldPath);
  const local = run.local.get(oldPath);
  if (!local || (await changedHere(run, synced, local))) return; // edited here: kept as its own file
  try {
    await run.ports.local.trash(run.abs(oldPath));
    run.local.delete(oldPath);
  } catch {
    // It stays; without a record it goes up as a file of its own.
  }
}
