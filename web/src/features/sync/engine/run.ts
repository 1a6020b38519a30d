// One two-way sync run between the local sync folder and the account: the account's changes come
// down (step 5), files that left the selection and files deleted in the account leave the folder
// (steps 7, 8), local deletions and changes go up (steps 9, 10). Every step is built so that no
// version of a file is lost: a file changed on both sides keeps both versions, a failed transfer
// keeps the feed position so the change is tried again, and nothing the scan cannot see is deleted.
import { errorText } from '../../../api/client';
import { exclusiveRun, isCurrent, stopIsRequested, type RunTicket } from './control';
import { foldFeed, readFeed, type FoldedFeed } from './feed';
import { NodeTable } from './nodes';
import {
  alternativePaths,
  isSelected,
  isUnlistedPath,
  localPathOf,
  normaliseRoot,
  relPathOf,
  splitPath,
} from './paths';
import { appPorts } from './ports';
import { loadSyncState, storeCursor, storeFolders, storeNodes, type StateOwner, type StoreResult } from './state';
import {
  CHECKING_TEXT,
  MAX_LOCAL_DELETIONS,
  STOPPED_TEXT,
  SYNC_FAILED_TEXT,
  UPLOADING_TEXT,
  downloadingText,
  failedText,
  guardText,
  keptEditsText,
  refusedText,
  removedText,
} from './texts';
import type {
  ChangeEntry,
  ScanEntry,
  SyncFolderEntry,
  SyncNode,
  SyncPorts,
  SyncProgress,
  SyncReport,
  SyncRunContext,
  SyncSelection,
} from './types';

/**
 * Step 10 stores the records after this many changes (or an eighth of the records, so a large first
 * upload stores O(log n) times, not O(n)), or after this long (or ten times what the last store
 * took), whichever comes first. What a crash loses in between is found again: the feed still holds
 * those uploads, and the next run adopts them by path and size.
 */
const STORE_EVERY_CHANGES = 500;
const STORE_EVERY_MS = 1000;
/** How long one fresh scan serves the checks made before replacing local files. */
const RECHECK_EVERY_MS = 1000;

/** Ends a run: with a last report, or silently (null) when the run was superseded. */
class Halt {
  constructor(readonly progress: SyncProgress | null) {}
}

class StopRequested {}

/**
 * Performs one sync run of root with the account; reports every step through report and never
 * rejects. A run started while another is under way supersedes it (the older one writes and reports
 * nothing more) and starts once it has ended.
 */
export async function runFolderSync(token: string, root: string, report: SyncReport, context: SyncRunContext): Promise<void> {
  await exclusiveRun(async (ticket) => {
    const ports: SyncPorts = { ...appPorts(), ...context.ports };
    try {
      const run = new FolderRun(ticket, token, normaliseRoot(root), report, context.selection, context.account, ports);
      await run.execute();
    } catch (err) {
      // Never thrown to the caller: a fault of the engine itself ends the run like any failure.
      if (isCurrent(ticket)) safeReport(report, { state: 'error', downloaded: 0, total: 0, message: errorText(err, SYNC_FAILED_TEXT) });
    }
  });
}

/** A failing report callback must not end the run half-way. */
function safeReport(report: SyncReport, progress: SyncProgress): void {
  try {
    report(progress);
  } catch (err) {
    console.error('[sync] the progress callback failed', err);
  }
}

class FolderRun {
  private readonly owner: StateOwner;
  private nodes = new NodeTable(new Map());
  private folders = new Map<string, SyncFolderEntry>();
  private feed: FoldedFeed = { upserts: new Map(), deletes: new Map(), firstUpdatedAt: new Map(), malformed: 0 };
  private feedStart: string | null = null;
  private feedEnd: string | null = null;
  private readonly local = new Map<string, ScanEntry>();
  private firstScanEmpty = false;
  /** Selected upserts in feed order, and the local path each one takes. */
  private readonly work: ChangeEntry[] = [];
  private readonly placement = new Map<string, string>();
  private readonly movedFrom = new Map<string, string>();
  private readonly byPath = new Map<string, ChangeEntry>();
  /** Paths written or claimed in this run that no other file may take. */
  private readonly reserved = new Set<string>();
  /** Paths whose transfer failed in this run: nothing else is done with them until the next run. */
  private readonly blocked = new Set<string>();
  private readonly downloaded: string[] = [];
  private readonly refused: string[] = [];
  private failures = 0;
  private feedFailures = 0;
  private removed = 0;
  private keptEdits = 0;
  private guardCount = 0;
  private done = 0;
  private lastStoreAt = 0;
  private lastStoreCost = 0;
  private changesSinceStore = 0;
  private fresh: Map<string, ScanEntry> | null = null;
  private freshAt = 0;

  constructor(
    private readonly ticket: RunTicket,
    private readonly token: string,
    private readonly root: string,
    private readonly report: SyncReport,
    private readonly selection: SyncSelection,
    account: string,
    private readonly ports: SyncPorts,
  ) {
    this.owner = { account, root: this.root };
    this.lastStoreAt = ports.now();
  }

  async execute(): Promise<void> {
    try {
      await this.steps();
    } catch (err) {
      if (err instanceof Halt) {
        if (err.progress) this.emit(err.progress);
        return;
      }
      if (err instanceof StopRequested) {
        await this.endStopped();
        return;
      }
      if (!isCurrent(this.ticket)) return;
      const stored = this.tryStoreNodes();
      const message = stored.ok ? errorText(err, SYNC_FAILED_TEXT) : stored.error;
      this.emit({ state: 'error', downloaded: 0, total: 0, message });
    }
  }

  private async steps(): Promise<void> {
    const stored = loadSyncState(this.ports.storage, this.owner);
    this.nodes = new NodeTable(stored.nodes);
    this.folders = stored.folders;
    this.emit({ state: 'running', downloaded: 0, total: 0, message: CHECKING_TEXT });

    this.feedStart = this.nodes.size === 0 ? null : stored.cursor;
    const read = await readFeed(this.ports.account, this.feedStart, () => this.check());
    this.feed = foldFeed(read.entries, this.folders);
    this.feedEnd = read.cursor;
    this.store(storeFolders(this.ports.storage, this.owner, this.folders));
    await this.resolveOwnWrites();

    this.place();
    const scan = await this.ports.local.scan(this.root);
    this.firstScanEmpty = scan.length === 0;
    for (const entry of scan) this.local.set(entry.relPath, entry);

    await this.bringDownAccountChanges();
    await this.recordDownloads();
    await this.removeUnselected();
    await this.applyAccountDeletes();
    await this.sendLocalDeletes();
    await this.sendLocalChanges();
    this.finish();
  }

  // ----- reports, stop checks and stores

  private emit(progress: SyncProgress): void {
    if (isCurrent(this.ticket)) safeReport(this.report, progress);
  }

  private check(): void {
    if (!isCurrent(this.ticket)) throw new Halt(null);
    if (stopIsRequested()) throw new StopRequested();
  }

  private progress(message?: string): SyncProgress {
    const p: SyncProgress = { state: 'running', downloaded: this.done, total: this.work.length };
    if (message !== undefined) p.message = message;
    return p;
  }

  /** A store that does not fit ends the run; the stored state stays as it was. */
  private store(result: StoreResult): void {
    if (!result.ok) throw new Halt({ state: 'error', downloaded: this.done, total: this.work.length, message: result.error });
  }

  private tryStoreNodes(): StoreResult {
    if (!isCurrent(this.ticket)) throw new Halt(null);
    if (!this.nodes.dirty) return { ok: true };
    const started = this.ports.now();
    const result = storeNodes(this.ports.storage, this.owner, this.nodes.storable());
    if (result.ok) {
      this.nodes.dirty = false;
      this.changesSinceStore = 0;
      this.lastStoreAt = this.ports.now();
      this.lastStoreCost = this.lastStoreAt - started;
    }
    return result;
  }

  private storeNodesNow(): void {
    this.store(this.tryStoreNodes());
  }

  private storeNodesBatched(): void {
    this.changesSinceStore += 1;
    const enough = Math.max(STORE_EVERY_CHANGES, this.nodes.size / 8);
    const long = Math.max(STORE_EVERY_MS, 10 * this.lastStoreCost);
    if (this.changesSinceStore >= enough || this.ports.now() - this.lastStoreAt >= long) this.storeNodesNow();
  }

  /** A stop keeps what was done: downloads get their real size and mtime, the records are stored. */
  private async endStopped(): Promise<void> {
    try {
      try {
        await this.recordDownloads();
      } catch (err) {
        // Without the rescan the downloads stay unrecorded; the next run adopts them from the feed.
        if (err instanceof Halt) throw err;
      }
      this.storeNodesNow();
    } catch (err) {
      if (err instanceof Halt && err.progress) this.emit(err.progress);
      return;
    }
    this.emit({ state: 'done', downloaded: 0, total: 0, message: STOPPED_TEXT });
  }

  /**
   * A file that could not be synced in this run. A failure on an account change (steps 5, 7, 8)
   * keeps the feed position so the change is read again; local changes and deletions (steps 9, 10)
   * are found again from the records whatever the position.
   */
  private fail(path: string, holdsFeed = true): void {
    this.blocked.add(path);
    this.failures += 1;
    if (holdsFeed) this.feedFailures += 1;
  }

  private abs(relPath: string): string {
    return localPathOf(this.root, relPath);
  }

  // ----- step 2: own writes seen again in the feed

  /**
   * An own upload or replace is recognised by position: the first upsert of its id after the cursor
   * the run that wrote it had read up to. Its updatedAt becomes the record's, so the echo is neither
   * downloaded nor taken for a conflict, while any later account change still differs.
   */
  private async resolveOwnWrites(): Promise<void> {
    const groups = new Map<string | null, string[]>();
    for (const [path, node] of this.nodes.entries()) {
      if (node.echoAfter === undefined || node.remoteId === '') continue;
      const list = groups.get(node.echoAfter) ?? [];
      list.push(path);
      groups.set(node.echoAfter, list);
    }
    for (const [after, paths] of groups) {
      let firsts: Map<string, string>;
      if (after === this.feedStart) {
        firsts = this.feed.firstUpdatedAt;
      } else {
        const read = await readFeed(this.ports.account, after, () => this.check());
        firsts = foldFeed(read.entries, new Map()).firstUpdatedAt;
      }
      for (const path of paths) {
        const node = this.nodes.get(path);
        if (!node) continue;
        const echo = firsts.get(node.remoteId);
        if (echo === undefined) continue;
        node.remoteUpdatedAt = echo;
        delete node.echoAfter;
        this.nodes.touch();
      }
    }
  }

  // ----- steps 3 and 4: selection and paths

  private selected(entry: ChangeEntry): boolean {
    return isSelected(entry, this.selection, this.folders);
  }

  /**
   * Gives each selected account file one local path: its own, unless another file holds it (two ids
   * with one path), in which case a file already recorded keeps its path and a new one takes a free
   * numbered name beside it. A recorded file whose account path changed is moved there.
   */
  private place(): void {
    const claimed = new Map<string, string>();
    for (const [id, entry] of this.feed.upserts) {
      const result = relPathOf(entry, this.folders);
      if (!result.ok) {
        this.refused.push(result.name);
        continue;
      }
      const desired = result.path;
      if (!this.byPath.has(desired)) this.byPath.set(desired, entry);
      if (!this.selected(entry)) continue;
      this.work.push(entry);
      const recorded = this.nodes.pathOf(id);
      const holder = this.nodes.get(desired);
      const free = !claimed.has(desired) && (!holder || holder.remoteId === id || holder.remoteId === '');
      let path: string;
      if (recorded === desired || (free && recorded === undefined)) {
        path = desired;
      } else if (free) {
        path = desired;
        this.movedFrom.set(id, recorded as string);
      } else if (recorded !== undefined) {
        path = recorded;
      } else {
        path = this.freeName(desired, 'duplicate', (p) => claimed.has(p) || this.local.has(p));
      }
      claimed.set(path, id);
      this.placement.set(id, path);
    }
    for (const path of claimed.keys()) this.reserved.add(path);
  }

  private freeName(path: string, kind: 'cloud-copy' | 'duplicate', taken: (p: string) => boolean): string {
    for (const candidate of alternativePaths(path, kind)) {
      if (!taken(candidate) && !this.nodes.get(candidate) && !this.reserved.has(candidate)) return candidate;
    }
    throw new Error('unreachable');
  }

  /** A free conflict-copy path: never an existing file, an earlier copy or a path this run uses. */
  private async freeCopyPath(path: string): Promise<string> {
    for (const candidate of alternativePaths(path, 'cloud-copy')) {
      if (this.local.has(candidate) || this.nodes.get(candidate) || this.reserved.has(candidate)) continue;
      if (await this.ports.local.exists(this.abs(candidate))) continue;
      this.reserved.add(candidate);
      return candidate;
    }
    throw new Error('unreachable');
  }

  // ----- step 5: account changes into the folder

  private async bringDownAccountChanges(): Promise<void> {
    for (const entry of this.work) {
      this.check();
      const path = this.placement.get(entry.id) as string;
      if (!isUnlistedPath(path)) await this.bringDown(entry, path);
      this.done += 1;
      this.emit(this.progress(downloadingText(this.done, this.work.length)));
    }
  }

  private async bringDown(entry: ChangeEntry, path: string): Promise<void> {
    const updatedAt = entry.updatedAt ?? '';
    const record = this.nodes.get(path);
    const local = this.local.get(path);
    if (record) {
      const localChanged = local !== undefined && (local.size !== record.size || local.mtime !== record.mtime);
      const accountChanged = record.remoteId !== entry.id || record.remoteUpdatedAt !== updatedAt;
      if (!accountChanged) return;
      if (localChanged) {
        await this.keepBoth(entry, path, record.size, record.mtime);
        return;
      }
      if (local === undefined) {
        // Deleted here, changed in the account: the newer version comes back.
        if (await this.ports.local.exists(this.abs(path))) return this.fail(path);
        await this.download(entry, path);
        return;
      }
      if (record.echoAfter !== undefined && entry.size === local.size) {
        // An own write whose echo could not be placed: the sizes agree, take the account's stamp.
        await this.adopt(entry, path, local);
        return;
      }
      // Unchanged here: replace it, unless it was edited since the scan.
      const now = await this.recheck(path);
      if (now && (now.size !== local.size || now.mtime !== local.mtime)) {
        await this.keepBoth(entry, path, record.size, record.mtime);
        return;
      }
      await this.download(entry, path);
      return;
    }
    if (local) {
      if (entry.size !== undefined && entry.size === local.size) {
        await this.adopt(entry, path, local);
      } else {
        await this.keepBoth(entry, path, local.size, -1);
      }
      return;
    }
    // Nothing here at the scan: a file that appeared since (or one the scan cannot see) is left alone.
    if (await this.ports.local.exists(this.abs(path))) return this.fail(path);
    await this.download(entry, path);
  }

  /**
   * The file as a fresh scan sees it, just before a download replaces it. One scan serves the checks
   * of the next second, so a run that replaces many files scans about once a second, not once a file.
   */
  private async recheck(path: string): Promise<ScanEntry | null> {
    if (this.fresh === null || this.ports.now() - this.freshAt >= RECHECK_EVERY_MS) {
      this.fresh = new Map((await this.ports.local.scan(this.root)).map((entry) => [entry.relPath, entry]));
      this.freshAt = this.ports.now();
    }
    return this.fresh.get(path) ?? null;
  }

  private async adopt(entry: ChangeEntry, path: string, local: ScanEntry): Promise<void> {
    await this.record(entry, path, { remoteId: entry.id, remoteUpdatedAt: entry.updatedAt ?? '', size: local.size, mtime: local.mtime });
  }

  /** Records the file at path; when the account moved it there, its copy at the old path leaves. */
  private async record(entry: ChangeEntry, path: string, node: SyncNode): Promise<void> {
    const moved = this.movedFrom.get(entry.id);
    const old = moved === undefined ? undefined : this.nodes.get(moved);
    this.nodes.set(path, node);
    if (moved !== undefined && old && old.remoteId === entry.id) await this.retireCopy(moved, old.size, old.mtime);
  }

  private async download(entry: ChangeEntry, path: string): Promise<void> {
    try {
      await this.ports.transfers.download(this.token, entry.id, this.abs(path));
    } catch {
      this.fail(path);
      return;
    }
    this.downloaded.push(path);
    await this.record(entry, path, { remoteId: entry.id, remoteUpdatedAt: entry.updatedAt ?? '', size: entry.size ?? 0, mtime: 0 });
    this.nodes.provisional.add(path);
  }

  /**
   * Both versions stay: the account's is written beside the local file under a free conflict-copy
   * name, and the record is set so that step 10 sends the local version up. When the copy cannot be
   * made, the local version does not replace the account's.
   */
  private async keepBoth(entry: ChangeEntry, path: string, size: number, mtime: number): Promise<void> {
    const copy = await this.freeCopyPath(path);
    try {
      await this.ports.transfers.download(this.token, entry.id, this.abs(copy));
    } catch {
      this.fail(path);
      return;
    }
    await this.record(entry, path, { remoteId: entry.id, remoteUpdatedAt: entry.updatedAt ?? '', size, mtime });
  }

  private async retireCopy(oldPath: string, size: number, mtime: number): Promise<void> {
    this.movedFrom.forEach((path, id) => path === oldPath && this.movedFrom.delete(id));
    this.nodes.delete(oldPath);
    const local = this.local.get(oldPath);
    if (!local || local.size !== size || local.mtime !== mtime) return; // edited here: kept as its own file
    try {
      await this.ports.local.trash(this.abs(oldPath));
      this.local.delete(oldPath);
    } catch {
      // It stays; without a record it goes up as a file of its own.
    }
  }

  // ----- step 6: real size and mtime of the downloads

  private async recordDownloads(): Promise<void> {
    if (this.downloaded.length === 0) {
      this.storeNodesNow();
      return;
    }
    const scan = await this.ports.local.scan(this.root);
    const fresh = new Map<string, ScanEntry>();
    for (const entry of scan) {
      fresh.set(entry.relPath, entry);
      this.local.set(entry.relPath, entry);
    }
    for (const path of this.downloaded) {
      const found = fresh.get(path);
      const node = this.nodes.get(path);
      if (!found || !node || !this.nodes.provisional.has(path)) continue;
      node.size = found.size;
      node.mtime = found.mtime;
      this.nodes.provisional.delete(path);
      this.nodes.touch();
    }
    this.downloaded.length = 0;
    this.storeNodesNow();
  }

  // ----- step 7: files that left the selection

  private async removeUnselected(): Promise<void> {
    for (const [path, node] of [...this.nodes.entries()]) {
      this.check();
      if (node.remoteId === '') continue;
      const entry = this.feed.upserts.get(node.remoteId);
      if (!entry || this.selected(entry)) continue;
      const local = this.local.get(path);
      if (local) {
        if (local.size !== node.size || local.mtime !== node.mtime) {
          try {
            await this.ports.transfers.replace(this.token, node.remoteId, local.absPath, splitPath(path).name);
          } catch {
            this.fail(path);
            continue;
          }
        }
        try {
          await this.ports.local.trash(local.absPath);
        } catch {
          this.fail(path);
          continue;
        }
        this.local.delete(path);
        this.removed += 1;
      }
      this.nodes.delete(path);
    }
    if (this.removed > 0) this.storeNodesNow();
  }

  // ----- step 8: deletions in the account

  private async applyAccountDeletes(): Promise<void> {
    for (const id of this.feed.deletes.keys()) {
      this.check();
      const path = this.nodes.pathOf(id);
      if (path === undefined) continue;
      const node = this.nodes.get(path);
      const local = this.local.get(path);
      if (node && local) {
        if (local.size !== node.size || local.mtime !== node.mtime) {
          // Edited here since it was synced: the edit stays, as a file of its own.
          this.nodes.delete(path);
          this.keptEdits += 1;
          continue;
        }
        try {
          await this.ports.local.trash(local.absPath);
        } catch {
          this.fail(path);
          continue;
        }
        this.local.delete(path);
      }
      this.nodes.delete(path);
    }
    this.storeNodesNow();
  }

  // ----- step 9: deletions on this computer

  private async sendLocalDeletes(): Promise<void> {
    const missing: string[] = [];
    for (const [path, node] of this.nodes.entries()) {
      if (node.remoteId === '' || this.local.has(path) || this.blocked.has(path)) continue;
      if (isUnlistedPath(path) || this.feed.upserts.has(node.remoteId)) continue;
      missing.push(path);
    }
    if (missing.length === 0) return;
    if (this.firstScanEmpty || missing.length > MAX_LOCAL_DELETIONS) {
      this.guardCount = missing.length;
      return;
    }
    let sent = false;
    for (const path of missing) {
      this.check();
      const node = this.nodes.get(path);
      if (!node || (await this.scanCannotSee(path))) continue;
      try {
        await this.ports.account.trashFile(node.remoteId);
      } catch {
        this.fail(path, false);
        continue;
      }
      this.nodes.delete(path);
      sent = true;
    }
    if (sent) this.storeNodesNow();
  }

  /**
   * True when a file the scan did not list may still be there: the path exists (a link, or a name
   * the scan skips), or a folder on its way cannot be entered.
   */
  private async scanCannotSee(path: string): Promise<boolean> {
    const exists = (p: string) => this.ports.local.exists(p);
    if (await exists(this.abs(path))) return true;
    let dir = splitPath(path).dir;
    while (dir !== '') {
      const abs = this.abs(dir);
      if (await exists(`${abs}/.`)) return false;
      if (await exists(abs)) return true;
      dir = splitPath(dir).dir;
    }
    return false;
  }

  // ----- step 10: local changes into the account

  private async sendLocalChanges(): Promise<void> {
    for (const [path, local] of this.local) {
      this.check();
      if (this.blocked.has(path)) continue;
      const node = this.nodes.get(path);
      if (node && node.size === local.size && node.mtime === local.mtime) continue;
      const { dir, name } = splitPath(path);
      if (node && node.remoteId !== '') {
        try {
          await this.ports.transfers.replace(this.token, node.remoteId, local.absPath, name);
        } catch {
          this.fail(path, false);
          continue;
        }
        this.nodes.set(path, { ...node, size: local.size, mtime: local.mtime, echoAfter: this.feedEnd });
      } else if (this.byPath.has(path)) {
        const entry = this.byPath.get(path) as ChangeEntry;
        // The account holds a file here this run did not bring down: take it for this file only when
        // they agree in size and it has no other local path; otherwise both stay as they are.
        if (entry.size !== local.size || this.nodes.pathOf(entry.id) !== undefined) continue;
        this.nodes.set(path, { remoteId: entry.id, remoteUpdatedAt: entry.updatedAt ?? '', size: local.size, mtime: local.mtime });
      } else if (this.selection.mode === 'all') {
        let id: string;
        try {
          id = await this.ports.transfers.upload(this.token, local.absPath, dir, name);
        } catch {
          this.fail(path, false);
          continue;
        }
        this.nodes.set(path, { remoteId: typeof id === 'string' ? id : '', remoteUpdatedAt: '', size: local.size, mtime: local.mtime, echoAfter: this.feedEnd });
      } else {
        continue;
      }
      this.emit(this.progress(UPLOADING_TEXT));
      this.storeNodesBatched();
    }
    this.storeNodesNow();
  }

  // ----- step 11: the end

  private finish(): void {
    const errors: string[] = [];
    const notes: string[] = [];
    if (this.guardCount > 0) errors.push(guardText(this.guardCount));
    if (this.failures > 0) errors.push(failedText(this.failures));
    if (this.refused.length > 0) errors.push(refusedText(this.refused.length, this.refused[0] as string));
    if (this.keptEdits > 0) notes.push(keptEditsText(this.keptEdits, this.selection.mode === 'all'));
    if (this.removed > 0) notes.push(removedText(this.removed));
    // A failed account change keeps the feed position, so it is read and tried again.
    if (this.feedFailures === 0 && this.feedEnd !== null) this.store(storeCursor(this.ports.storage, this.owner, this.feedEnd));
    const message = [...errors, ...notes].join(' ');
    const progress: SyncProgress = { state: errors.length > 0 ? 'error' : 'done', downloaded: this.done, total: this.work.length };
    if (message !== '') progress.message = message;
    this.emit(progress);
  }
}
