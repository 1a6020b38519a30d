// Where everything is at the start of a run: the scan of the folder, split into the user's files,
// names the account cannot hold and folders that cannot be read; and the local path each selected
// account file takes.
import { SyncFailure } from './feed';
import { differs } from './identity';
import { alternativePaths, isTransferTemp, relPathOf, splitPath } from './paths';
import type { Run } from './runState';
import { sliced } from './slices';
import { changedHere } from './renumbering';
import { unreadableText } from './texts';
import type { ChangeEntry, ScanEntry, SyncNode } from './types';

/**
 * Splits the first scan: the user's files, the files whose names the account cannot hold as they
 * are, and the folders that could not be read. A sync folder that cannot be read at all ends the run.
 */
export async function takeScan(run: Run, scan: ScanEntry[]): Promise<void> {
  let files = 0;
  for (const entry of scan) {
    if (run.slice.due()) await run.slice.giveWay();
    if (entry.issue === 'unreadable') {
      if (entry.relPath === '') throw new SyncFailure(unreadableText(1, ''));
      run.unreadable.push(entry.relPath);
    } else if (isTransferTemp(entry.relPath)) {
      continue;
    } else if (entry.issue === 'name') {
      run.localRefused.push(entry.relPath);
    } else {
      run.local.set(entry.relPath, entry);
    }
    files += 1;
    for (let cut = entry.relPath.lastIndexOf('/'); cut > 0; cut = entry.relPath.lastIndexOf('/', cut - 1)) {
      const folder = entry.relPath.slice(0, cut);
      if (run.localFolders.has(folder)) break;
      run.localFolders.add(folder);
    }
  }
  for (const folder of run.unreadable) run.localFolders.add(folder);
  run.firstScanEmpty = files === 0;
}

/**
 * Gives each selected account file one local path: its own, unless another file holds it (two ids
 * with one path), in which case a file already recorded keeps its path and a new one takes a free
 * numbered name beside it, until its own path is free. A recorded file whose account path changed
 * is moved there. A path whose recorded file leaves it in this run (moved elsewhere, deleted in the
 * account, out of the selection) is free, so files whose names cross (a swap, a rename onto a
 * deleted file's name) settle in one run. A name this computer cannot use is reported only for a
 * selected file.
 */
export async function place(run: Run): Promise<void> {
  const wanted = new Map<string, string>();
  for (const [id, entry] of run.feed.upserts) {
    if (run.slice.due()) await run.slice.giveWay();
    const result = relPathOf(entry, run.folders);
    if (!result.ok && result.outside) {
      // Its folder is in the Trash (or unknown): the file left the folder, as a deleted one does.
      run.feed.upserts.delete(id);
      run.feed.deletes.set(id, entry);
      continue;
    }
    if (!result.ok) {
      if (run.selected(entry)) {
        run.refused.push(result.name);
        run.park(entry);
      }
      continue;
    }
    const desired = result.path;
    if (!run.byPath.has(desired)) run.byPath.set(desired, entry);
    if (!run.selected(entry)) continue;
    const recorded = run.nodes.pathOf(id);
    if (run.unseen(desired) || (recorded !== undefined && run.unseen(recorded))) {
      run.park(entry);
      continue;
    }
    run.work.push(entry);
    wanted.set(id, desired);
  }
  const leaving = await sliced(leavingFiles(run, wanted), run.slice);
  // Whether a leaving file's copy here was edited is judged with devices numbered anew read through,
  // as bringing it down judges it.
  for (const id of leaving) {
    if (run.slice.due()) await run.slice.giveWay();
    const path = run.nodes.pathOf(id);
    const node = path === undefined ? undefined : run.nodes.get(path);
    const local = path === undefined ? undefined : run.local.get(path);
    if (node !== undefined && local !== undefined) await changedHere(run, node, local);
  }
  // A file that meant to move but has to stay keeps its path from the others: place again.
  for (let again = true; again; ) {
    again = false;
    const claimed = await sliced(placeAll(run, wanted, leaving), run.slice);
    for (const id of leaving) {
      const recorded = run.nodes.pathOf(id);
      if (wanted.has(id) && recorded !== undefined && run.placement.get(id) === recorded) {
        leaving.delete(id);
        again = true;
      }
    }
    if (!again) for (const path of claimed) run.reserved.add(path);
  }
  // A file kept from its path (by another file's copy there, or a file sharing it) is looked at
  // again by every run, so that it takes its path once that is free.
  for (const entry of run.work) if (run.placement.get(entry.id) !== wanted.get(entry.id)) run.park(entry);
}

/** The recorded files that leave their paths in this run: deleted in the account, out of the selection, or moving. */
function* leavingFiles(run: Run, wanted: ReadonlyMap<string, string>): Generator<void, Set<string>> {
  const leaving = new Set<string>();
  for (const id of run.feed.deletes.keys()) if (run.nodes.pathOf(id) !== undefined) leaving.add(id);
  yield;
  for (const [id, entry] of run.feed.upserts) {
    yield;
    const recorded = run.nodes.pathOf(id);
    if (recorded === undefined || run.unseen(recorded)) continue;
    const desired = wanted.get(id);
    if (desired === undefined ? !run.selected(entry) : desired !== recorded) leaving.add(id);
  }
  return leaving;
}

/** One placement of every file of the work list, in feed order; answers the paths taken. */
function* placeAll(run: Run, wanted: ReadonlyMap<string, string>, leaving: ReadonlySet<string>): Generator<void, Iterable<string>> {
  const claimed = new Map<string, string>();
  run.placement.clear();
  run.movedFrom.clear();
  for (const entry of run.work) {
    yield;
    const id = entry.id;
    const desired = wanted.get(id) as string;
    const recorded = run.nodes.pathOf(id);
    const holder = run.nodes.get(desired);
    // A path whose recorded file leaves it is free, unless its copy here was edited: that edit is a
    // file of its own, never taken for the file arriving.
    const held =
      holder !== undefined && holder.remoteId !== '' && holder.remoteId !== id && (!leaving.has(holder.remoteId) || editedHere(run, desired, holder));
    const free = !claimed.has(desired) && !held;
    let path: string;
    if (recorded === desired || (free && recorded === undefined)) {
      path = desired;
    } else if (free) {
      path = desired;
      run.movedFrom.set(id, recorded as string);
    } else if (recorded !== undefined && !claimed.has(recorded) && staysAt(run, entry, recorded, desired)) {
      path = recorded;
    } else {
      const folders = accountFolderPaths(run);
      // Never another account file's own path, nor a local file's or folder's.
      const taken = (p: string) => claimed.has(p) || run.byPath.has(p) || run.local.has(p) || run.localFolders.has(p) || folders.has(p);
      path = freeName(run, desired, 'duplicate', taken);
      if (recorded !== undefined) run.movedFrom.set(id, recorded);
    }
    claimed.set(path, id);
    run.placement.set(id, path);
  }
  return claimed.keys();
}

/**
 * Whether a file that cannot take its own path keeps its recorded one: while its copy is there, or
 * while nothing changed in the account (its deletion here is sent). A new version that has to come
 * down anyway comes beside its own path instead, where the account has it now; so does a file moved
 * to another folder (it never stays outside its folder), and a recorded path that is now another
 * account file's own is left to that file.
 */
function staysAt(run: Run, entry: ChangeEntry, recorded: string, desired: string): boolean {
  if (splitPath(recorded).dir !== splitPath(desired).dir) return false;
  const other = run.byPath.get(recorded);
  if (other !== undefined && other.id !== entry.id) return false;
  return run.local.has(recorded) || run.nodes.get(recorded)?.remoteUpdatedAt === (entry.updatedAt ?? '');
}

/** Whether the copy here at path differs from its record (edited since it was synced). */
function editedHere(run: Run, path: string, node: SyncNode): boolean {
  const local = run.local.get(path);
  return local !== undefined && differs(node, local);
}

/** The paths of the account's folders (a numbered name must not be one: the folder's files go there). */
function accountFolderPaths(run: Run): Set<string> {
  if (run.folderPaths === null) {
    run.folderPaths = new Set();
    for (const folder of run.folders.values()) {
      const result = relPathOf({ name: folder.name, parentId: folder.parentId }, run.folders);
      if (result.ok) run.folderPaths.add(result.path);
    }
  }
  return run.folderPaths;
}

function freeName(run: Run, path: string, kind: 'cloud-copy' | 'duplicate', taken: (p: string) => boolean): string {
  for (const candidate of alternativePaths(path, kind)) {
    if (!taken(candidate) && !run.nodes.get(candidate) && !run.reserved.has(candidate)) return candidate;
  }
  throw new Error('unreachable');
}

/** A free conflict-copy path: never an existing file, an earlier copy, an account folder or a path this run uses. */
export async function freeCopyPath(run: Run, path: string): Promise<string> {
  const folders = accountFolderPaths(run);
  for (const candidate of alternativePaths(path, 'cloud-copy')) {
    if (run.local.has(candidate) || run.nodes.get(candidate) || run.reserved.has(candidate) || folders.has(candidate)) continue;
    if (await run.ports.local.exists(run.abs(candidate))) continue;
    run.reserved.add(candidate);
    return candidate;
  }
  throw new Error('unreachable');
}
