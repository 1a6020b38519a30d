// One two-way sync run between the local sync folder and the account: the account's changes come
// down, files that left the selection and files deleted in the account leave the folder, local
// deletions and changes go up. Every step is built so that no
// version of a file is lost: a file changed on both sides keeps both versions, a failed transfer
// keeps the feed position so the change is tried again, and nothing the scan cannot see is deleted.
import { errorText } from '../../../api/client';
import { exclusiveRun, isCurrent, ownsState, stopIsRequested, type RunTicket } from './control';
import { foldFeed, readFeed, SyncFailure, type FoldedFeed } from './feed';
import { NodeTable } from './nodes';
import {
  alternativePaths,
  isSelected,
  isTransferTemp,
  isUnlistedPath,
  localPathOf,
  normaliseRoot,
  relPathOf,
  splitPath,
} from './paths';
import { appPorts } from './ports';
import {
  loadSyncState,
  readOwner,
  recordsAccount,
  storeCursor,
  storeFolders,
  storeNodes,
  storeParked,
  type StateOwner,
  type StoreResult,
} from './state';
import {
  CHECKING_TEXT,
  MAX_LOCAL_DELETIONS,
  OTHER_ACCOUNT_TEXT,
  STOPPED_TEXT,
  SYNC_FAILED_TEXT,
  UPLOADING_TEXT,
  clashText,
  downloadingText,
  failedText,
  guardText,
  keptEditsText,
  localNamesText,
  refusedText,
  removedText,
  unreadableText,
} from './texts';
import type {
  ChangeEntry,
  DestinationExpectation,
  DownloadPlacement,
  ReplaceExpectation,
  ReplaceOutcome,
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
 * Sending local changes up stores the records after this many changes (or an eighth of the records, so a large first
 * upload stores O(log n) times, not O(n)), or after this long (or ten times what the last store
 * took), whichever comes first. What a crash loses in between is found again: the feed still holds
 * those uploads, and the next run adopts them by path and size.
 */
const STORE_EVERY_CHANGES = 500;
const STORE_EVERY_MS = 1000;
/** How long one fresh scan serves the checks made before replacing local files. */
const RECHECK_EVERY_MS = 1000;

/** A download that may only take a place where no file is. */
const ABSENT: DestinationExpectation = { absent: true };

/** A replace over a version this computer never had: refused, answering the version the account holds. */
const NEVER_HAD: ReplaceExpectation = { updatedAt: '' };

/** Ends a run: with a last report, or silently (null) when the run was superseded. */
class Halt {
  constructor(readonly progress: SyncProgress | null) {}
}

class StopRequested {}

/** A newer run, or a new selection, took over: the run records what it finished, silently. */
class Superseded {}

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
  private feed: FoldedFeed = { upserts: new Map(), deletes: new Map(), seen: new Map(), malformed: 0 };
  private feedStart: string | null = null;
  private feedEnd: string | null = null;
  private readonly local = new Map<string, ScanEntry>();
  /** Folders the first scan found on the way to a file (or could not read): no file can take their names. */
  private readonly localFolders = new Set<string>();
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
  /** Set when a download landed beside a file edited during it: the rescan must see that edit. */
  private keptBesideEdits = false;
  /** When each download ended, in whole seconds as file times are. */
  private readonly downloadedAt = new Map<string, number>();
  private readonly refused: string[] = [];
  /** Account changes this run could not apply for a reason other than a failed transfer: read again next run. */
  private readonly parked = new Map<string, ChangeEntry>();
  /** File id → the local path that keeps it from its place (a file on its way, or a folder where it goes). */
  private readonly clashes = new Map<string, string>();
  /** Local files whose names the account cannot hold as they are, and folders the scan could not read. */
  private readonly localRefused: string[] = [];
  private readonly unreadable: string[] = [];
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
  private folderPaths: Set<string> | null = null;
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
      if (err instanceof Superseded) {
        await this.endSuperseded();
        return;
      }
      if (!isCurrent(this.ticket)) return;
      const stored = this.tryStoreNodes();
      const message = stored.ok ? errorText(err, SYNC_FAILED_TEXT) : stored.error;
      this.emit({ state: 'error', downloaded: 0, total: 0, message });
    }
  }

  private async steps(): Promise<void> {
    if (this.belongsElsewhere()) throw new Halt({ state: 'error', downloaded: 0, total: 0, message: OTHER_ACCOUNT_TEXT });
    const stored = loadSyncState(this.ports.storage, this.owner);
    this.nodes = new NodeTable(stored.nodes);
    this.folders = stored.folders;
    this.emit({ state: 'running', downloaded: 0, total: 0, message: CHECKING_TEXT });

    this.feedStart = this.nodes.size === 0 ? null : stored.cursor;
    const read = await readFeed(this.ports.account, this.feedStart, () => this.check());
    // What earlier runs could not apply comes first, so that any later change of the same file wins.
    this.feed = foldFeed([...stored.parked, ...read.entries], this.folders);
    this.feedEnd = read.cursor;
    this.store(storeFolders(this.ports.storage, this.owner, this.folders));
    await this.resolveOwnWrites();

    // The scan comes first: a file that has to share its path takes a name no local file has.
    const scan = await this.ports.local.scan(this.root);
    this.takeScan(scan);
    this.place();

    await this.bringDownAccountChanges();
    await this.recordDownloads();
    await this.removeUnselected();
    await this.applyAccountDeletes();
    await this.retryClashes();
    await this.sendLocalDeletes();
    await this.sendLocalChanges();
    this.finish();
  }

  /**
   * True when the folder belongs to another account: the account it was set up for, or (for a folder
   * set up before that was kept) the account whose records are stored for it. Such a run changes nothing.
   */
  private belongsElsewhere(): boolean {
    const owner = readOwner(this.ports.storage);
    if (owner !== null && owner.root === this.root) return owner.account !== this.owner.account;
    const recorded = recordsAccount(this.ports.storage, this.root);
    return recorded !== null && recorded !== this.owner.account;
  }

  /**
   * Splits the first scan: the user's files, the files whose names the account cannot hold as they
   * are, and the folders that could not be read. A sync folder that cannot be read at all ends the run.
   */
  private takeScan(scan: ScanEntry[]): void {
    let files = 0;
    for (const entry of scan) {
      if (entry.issue === 'unreadable') {
        if (entry.relPath === '') throw new SyncFailure(unreadableText(1, ''));
        this.unreadable.push(entry.relPath);
      } else if (isTransferTemp(entry.relPath)) {
        continue;
      } else if (entry.issue === 'name') {
        this.localRefused.push(entry.relPath);
      } else {
        this.local.set(entry.relPath, entry);
      }
      files += 1;
      for (let cut = entry.relPath.lastIndexOf('/'); cut > 0; cut = entry.relPath.lastIndexOf('/', cut - 1)) {
        const folder = entry.relPath.slice(0, cut);
        if (this.localFolders.has(folder)) break;
        this.localFolders.add(folder);
      }
    }
    for (const folder of this.unreadable) this.localFolders.add(folder);
    this.firstScanEmpty = files === 0;
  }

  /** True for a path below a folder the scan could not read: nothing is known of what lies there. */
  private unseen(path: string): boolean {
    for (const dir of this.unreadable) if (path === dir || path.startsWith(`${dir}/`)) return true;
    return false;
  }

  /** Keeps an account change for the next run (the feed position moves on without it). */
  private park(entry: ChangeEntry): void {
    this.parked.set(entry.id, entry);
  }

  /**
   * Applies an account change; when it fails, the change is also kept for the next run: holding the
   * feed position brings back only what lies after it, and a change kept from an earlier run does not.
   */
  private async parkIfFailed(entry: ChangeEntry, apply: () => Promise<void>): Promise<void> {
    const before = this.feedFailures;
    await apply();
    if (this.feedFailures > before) this.park(entry);
  }

  // ----- reports, stop checks and stores

  private emit(progress: SyncProgress): void {
    if (isCurrent(this.ticket)) safeReport(this.report, progress);
  }

  private check(): void {
    if (!isCurrent(this.ticket)) throw new Superseded();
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
    if (!ownsState(this.ticket)) throw new Halt(null);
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
   * Taken over by a newer run or a new selection: what was finished is recorded (the records stay
   * valid for the run that follows), and nothing is reported. After Stop syncing or a new root the
   * records are gone, and nothing is written.
   */
  private async endSuperseded(): Promise<void> {
    if (!ownsState(this.ticket)) return;
    try {
      try {
        await this.recordDownloads();
      } catch (err) {
        if (err instanceof Halt) throw err;
      }
      this.tryStoreNodes();
    } catch {
      // Unrecorded downloads are found again by the next run, by path and size.
    }
  }

  /**
   * A file that could not be synced in this run. A failure on an account change (a download, a
   * removal of a file that left the selection or was deleted in the account) keeps the feed position
   * so the change is read again; local changes and deletions are found again from the records
   * whatever the position.
   */
  private fail(path: string, holdsFeed = true): void {
    this.blocked.add(path);
    this.failures += 1;
    if (holdsFeed) this.feedFailures += 1;
  }

  /** The user's files in the folder: what the scan lists, without unfinished downloads and marked entries. */
  private async scanFolder(): Promise<ScanEntry[]> {
    return (await this.ports.local.scan(this.root)).filter((entry) => entry.issue === undefined && !isTransferTemp(entry.relPath));
  }

  private abs(relPath: string): string {
    return localPathOf(this.root, relPath);
  }

  // ----- own writes seen again in the feed

  /**
   * An own upload or replace is recognised by position and size: the first upsert of its id, after
   * the cursor the run that wrote it had read up to, with the size it sent. Its updatedAt becomes the
   * record's, so the echo is neither downloaded nor taken for a conflict, while any later account
   * change still differs. (An account edit of the same size made between that cursor and the write
   * is taken for the echo; the write's own echo then fetches the same content once more.)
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
      let seen: FoldedFeed['seen'];
      if (after === this.feedStart) {
        seen = this.feed.seen;
      } else {
        const read = await readFeed(this.ports.account, after, () => this.check());
        seen = foldFeed(read.entries, new Map()).seen;
      }
      for (const path of paths) {
        const node = this.nodes.get(path);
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
        this.nodes.touch();
      }
    }
  }

  // ----- selection and paths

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
        this.park(entry);
        continue;
      }
      const desired = result.path;
      if (!this.byPath.has(desired)) this.byPath.set(desired, entry);
      if (!this.selected(entry)) continue;
      const recorded = this.nodes.pathOf(id);
      if (this.unseen(desired) || (recorded !== undefined && this.unseen(recorded))) {
        this.park(entry);
        continue;
      }
      this.work.push(entry);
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
        const folders = this.accountFolderPaths();
        path = this.freeName(desired, 'duplicate', (p) => claimed.has(p) || this.local.has(p) || this.localFolders.has(p) || folders.has(p));
      }
      claimed.set(path, id);
      this.placement.set(id, path);
    }
    for (const path of claimed.keys()) this.reserved.add(path);
  }

  /** The paths of the account's folders (a numbered name must not be one: the folder's files go there). */
  private accountFolderPaths(): Set<string> {
    if (this.folderPaths === null) {
      this.folderPaths = new Set();
      for (const folder of this.folders.values()) {
        const result = relPathOf({ name: folder.name, parentId: folder.parentId }, this.folders);
        if (result.ok) this.folderPaths.add(result.path);
      }
    }
    return this.folderPaths;
  }

  private freeName(path: string, kind: 'cloud-copy' | 'duplicate', taken: (p: string) => boolean): string {
    for (const candidate of alternativePaths(path, kind)) {
      if (!taken(candidate) && !this.nodes.get(candidate) && !this.reserved.has(candidate)) return candidate;
    }
    throw new Error('unreachable');
  }

  /** A free conflict-copy path: never an existing file, an earlier copy, an account folder or a path this run uses. */
  private async freeCopyPath(path: string): Promise<string> {
    const folders = this.accountFolderPaths();
    for (const candidate of alternativePaths(path, 'cloud-copy')) {
      if (this.local.has(candidate) || this.nodes.get(candidate) || this.reserved.has(candidate) || folders.has(candidate)) continue;
      if (await this.ports.local.exists(this.abs(candidate))) continue;
      this.reserved.add(candidate);
      return candidate;
    }
    throw new Error('unreachable');
  }

  // ----- account changes into the folder

  private async bringDownAccountChanges(): Promise<void> {
    for (const entry of this.work) {
      this.check();
      const path = this.placement.get(entry.id) as string;
      if (!isUnlistedPath(path) && !isTransferTemp(path)) await this.parkIfFailed(entry, () => this.bringDown(entry, path));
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
        await this.placeNew(entry, path);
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
      let expect: DestinationExpectation = now ? { size: now.size, mtime: now.mtime } : ABSENT;
      if (record.unverified && now) {
        // Matched by size alone, so possibly a version the account never had: it goes to the Trash.
        try {
          await this.ports.local.trash(local.absPath);
        } catch {
          this.fail(path);
          return;
        }
        expect = ABSENT;
      }
      await this.download(entry, path, expect);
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
    await this.placeNew(entry, path);
  }

  /**
   * Downloads to a path where the scan saw no file. A local file on its way or a folder in its place
   * is a clash: reported by name and kept for the next run, so the rest syncs and the feed moves on.
   * A file that appeared since (or one the scan cannot see, a link) is left alone.
   */
  private async placeNew(entry: ChangeEntry, path: string): Promise<void> {
    const clash = await this.clashAt(path);
    if (clash !== null) {
      this.clashes.set(entry.id, clash);
      this.park(entry);
      return;
    }
    if (await this.ports.local.exists(this.abs(path))) return this.fail(path);
    await this.download(entry, path, ABSENT);
  }

  /** The local path that keeps path from being a file: a file on its way, or a folder at it. */
  private async clashAt(path: string): Promise<string | null> {
    for (let cut = path.indexOf('/'); cut > 0; cut = path.indexOf('/', cut + 1)) {
      const dir = path.slice(0, cut);
      if (this.local.has(dir)) return dir;
    }
    return (await this.ports.local.exists(`${this.abs(path)}/.`)) ? path : null;
  }

  /**
   * Clashes that the account's own deletions of this run may have settled (a file replaced by a
   * folder of the same name in the account) are tried once more.
   */
  private async retryClashes(): Promise<void> {
    if (this.clashes.size === 0) return;
    for (const id of [...this.clashes.keys()]) {
      this.check();
      const entry = this.feed.upserts.get(id);
      const path = this.placement.get(id);
      if (!entry || path === undefined || (await this.clashAt(path)) !== null) continue;
      this.clashes.delete(id);
      this.parked.delete(id);
      await this.parkIfFailed(entry, () => this.bringDown(entry, path));
    }
    await this.recordDownloads();
  }

  /**
   * The file as a fresh scan sees it, just before a download replaces it. One scan serves the checks
   * of the next second, so a run that replaces many files scans about once a second, not once a file.
   */
  private async recheck(path: string): Promise<ScanEntry | null> {
    if (this.fresh === null || this.ports.now() - this.freshAt >= RECHECK_EVERY_MS) {
      this.fresh = new Map((await this.scanFolder()).map((entry) => [entry.relPath, entry]));
      this.freshAt = this.ports.now();
    }
    return this.fresh.get(path) ?? null;
  }

  /** Pairs a local file with the account file at its path by size alone: marked unverified. */
  private async adopt(entry: ChangeEntry, path: string, local: ScanEntry): Promise<void> {
    await this.record(entry, path, { remoteId: entry.id, remoteUpdatedAt: entry.updatedAt ?? '', size: local.size, mtime: local.mtime, unverified: true });
  }

  /** Records the file at path; when the account moved it there, its copy at the old path leaves. */
  private async record(entry: ChangeEntry, path: string, node: SyncNode): Promise<void> {
    const moved = this.movedFrom.get(entry.id);
    const old = moved === undefined ? undefined : this.nodes.get(moved);
    this.nodes.set(path, node);
    if (moved !== undefined && old && old.remoteId === entry.id) await this.retireCopy(moved, old.size, old.mtime);
  }

  /**
   * Downloads over path only while the file there is still as expect says when the download ends
   * (the native command checks just before it renames); an edit saved meanwhile stays, and the
   * account's version lands beside it as a conflict copy.
   */
  private async download(entry: ChangeEntry, path: string, expect: DestinationExpectation): Promise<void> {
    let placed: DownloadPlacement;
    try {
      placed = await this.ports.transfers.download(this.token, entry.id, this.abs(path), expect, this.root);
    } catch {
      this.fail(path);
      // A file the account moved stays where it was until its new place is written: its local edits
      // wait too, since they belong to a version this computer has not seen.
      const moved = this.movedFrom.get(entry.id);
      if (moved !== undefined) this.blocked.add(moved);
      return;
    }
    if (placed.keptBeside) {
      await this.keptBeside(entry, path, placed);
      return;
    }
    this.downloaded.push(path);
    this.downloadedAt.set(path, Math.floor(this.ports.now() / 1000));
    // What was written, which may be a later version than the feed described.
    const size = placed.size ?? entry.size ?? -1;
    await this.record(entry, path, { remoteId: entry.id, remoteUpdatedAt: entry.updatedAt ?? '', size, mtime: 0 });
    this.nodes.provisional.add(path);
  }

  /**
   * The file at path changed while its download ran and the account's version lies beside it: like
   * any conflict, the record takes the account's stamp and a time no file has, so the local edit is
   * sent up once the rescan has seen it.
   */
  private async keptBeside(entry: ChangeEntry, path: string, placed: DownloadPlacement): Promise<void> {
    const beside = this.relativeOf(placed.path);
    if (beside !== null) this.reserved.add(beside);
    this.keptBesideEdits = true;
    const record = this.nodes.get(path);
    await this.record(entry, path, { remoteId: entry.id, remoteUpdatedAt: entry.updatedAt ?? '', size: record?.size ?? -1, mtime: -1 });
  }

  /**
   * Both versions stay: the account's is written beside the local file under a free conflict-copy
   * name, and the record is set so that the local version is sent up at the end of the run. When
   * the copy cannot be made, the local version does not replace the account's.
   */
  private async keepBoth(entry: ChangeEntry, path: string, size: number, mtime: number): Promise<void> {
    const copy = await this.freeCopyPath(path);
    try {
      const placed = await this.ports.transfers.download(this.token, entry.id, this.abs(copy), ABSENT, this.root);
      if (placed.keptBeside) this.keptBesideEdits = true;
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

  // ----- real size and mtime of the downloads

  private async recordDownloads(): Promise<void> {
    if (this.downloaded.length === 0 && !this.keptBesideEdits) {
      this.storeNodesNow();
      return;
    }
    const scan = await this.scanFolder();
    const fresh = new Map<string, ScanEntry>();
    for (const entry of scan) {
      fresh.set(entry.relPath, entry);
      this.local.set(entry.relPath, entry);
    }
    for (const path of this.downloaded) {
      const found = fresh.get(path);
      const node = this.nodes.get(path);
      if (!found || !node || !this.nodes.provisional.has(path)) continue;
      // A file whose size is not the download's, or written after the download ended, was edited
      // here since: its record keeps a time no file has, so that edit is sent up.
      const finished = this.downloadedAt.get(path) ?? 0;
      const edited = (node.size >= 0 && found.size !== node.size) || found.mtime > finished;
      node.size = found.size;
      node.mtime = edited ? -1 : found.mtime;
      this.nodes.provisional.delete(path);
      this.nodes.touch();
    }
    this.downloaded.length = 0;
    this.downloadedAt.clear();
    this.keptBesideEdits = false;
    this.storeNodesNow();
  }

  // ----- files that left the selection

  private async removeUnselected(): Promise<void> {
    for (const [path, node] of [...this.nodes.entries()]) {
      this.check();
      if (node.remoteId === '') continue;
      const entry = this.feed.upserts.get(node.remoteId);
      if (!entry || this.selected(entry) || this.unseen(path)) continue;
      const local = this.local.get(path);
      if (local) {
        let copy: string | undefined;
        if (local.size !== node.size || local.mtime !== node.mtime) {
          // The edit goes up first, never over an account version this computer did not have: that
          // one stays in the account beside it as a file of its own.
          const sent = await this.sendUp(path, node, local, true);
          if (!sent.sent) {
            // The change of selection is applied again next run, whatever the feed position.
            this.feedFailures += 1;
            this.park(entry);
            continue;
          }
          copy = sent.copy;
        }
        try {
          await this.ports.local.trash(local.absPath);
        } catch {
          this.fail(path);
          this.park(entry);
          continue;
        }
        this.local.delete(path);
        this.removed += 1;
        if (copy !== undefined) await this.takeOffCopy(copy);
      }
      this.nodes.delete(path);
    }
    if (this.removed > 0) this.storeNodesNow();
  }

  /** A cloud copy already sent up as a file of its own leaves this computer with the file it belongs to. */
  private async takeOffCopy(copy: string): Promise<void> {
    try {
      await this.ports.local.trash(this.abs(copy));
      this.nodes.delete(copy);
    } catch {
      // It stays, recorded: a later run takes it off like any file outside the selection.
    }
  }

  // ----- sending a local version up

  /** The account version this computer last had for the record, or NEVER_HAD when it cannot vouch for one. */
  private knownVersion(node: SyncNode): ReplaceExpectation {
    // Matched by size alone, or an own write whose version is not known yet: nothing to vouch for.
    if (node.unverified || node.echoAfter !== undefined || node.remoteUpdatedAt === '') return NEVER_HAD;
    const entry = this.feed.upserts.get(node.remoteId);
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
  private async sendUp(path: string, node: SyncNode, local: ScanEntry, copyUp = false): Promise<{ sent: boolean; copy?: string }> {
    const { dir, name } = splitPath(path);
    let expect = this.knownVersion(node);
    let copy: string | undefined;
    for (let attempt = 0; ; attempt += 1) {
      let outcome: ReplaceOutcome;
      try {
        outcome = await this.ports.transfers.replace(this.token, node.remoteId, local.absPath, name, expect);
      } catch {
        this.fail(path, false);
        return { sent: false, copy };
      }
      if (outcome.replaced) {
        const next: SyncNode = { remoteId: node.remoteId, remoteUpdatedAt: outcome.updatedAt ?? expect.updatedAt, size: local.size, mtime: local.mtime };
        if (outcome.updatedAt === undefined) next.echoAfter = this.feedEnd;
        this.nodes.set(path, next);
        return { sent: true, copy };
      }
      // Once per run: an account that changes again at once is met by the next run.
      if (attempt > 0 || outcome.updatedAt === undefined) break;
      const kept = await this.keepAccountVersion(node.remoteId, path, copyUp ? dir : null);
      if (kept === null) return { sent: false, copy };
      copy = kept;
      expect = outcome.size === undefined ? { updatedAt: outcome.updatedAt } : { updatedAt: outcome.updatedAt, size: outcome.size };
    }
    this.fail(path, false);
    return { sent: false, copy };
  }

  /**
   * Fetches the account's version of a file beside path as a cloud copy (and, given its folder,
   * sends the copy up as a file of its own, recorded); answers the copy's path, or null when it
   * could not be kept, in which case nothing may replace that version.
   */
  private async keepAccountVersion(remoteId: string, path: string, upInto: string | null): Promise<string | null> {
    const wanted = await this.freeCopyPath(path);
    let copy = wanted;
    try {
      const placed = await this.ports.transfers.download(this.token, remoteId, this.abs(wanted), ABSENT, this.root);
      copy = this.relativeOf(placed.path) ?? wanted;
      this.reserved.add(copy);
    } catch {
      this.fail(path, false);
      return null;
    }
    if (upInto === null) return copy;
    const scanned = (await this.scanFolder()).find((entry) => entry.relPath === copy);
    let id: string;
    try {
      if (!scanned) throw new Error('the copy is gone');
      id = await this.ports.transfers.upload(this.token, scanned.absPath, upInto, splitPath(copy).name);
    } catch {
      this.fail(path, false);
      return null;
    }
    this.nodes.set(copy, { remoteId: typeof id === 'string' ? id : '', remoteUpdatedAt: '', size: scanned.size, mtime: scanned.mtime, echoAfter: this.feedEnd });
    return copy;
  }

  /** The relative path of an absolute path inside the root, or null. */
  private relativeOf(absPath: string): string | null {
    const prefix = `${this.root === '/' ? '' : this.root}/`;
    return absPath.startsWith(prefix) ? absPath.slice(prefix.length) : null;
  }

  // ----- deletions in the account

  private async applyAccountDeletes(): Promise<void> {
    for (const [id, entry] of this.feed.deletes) {
      this.check();
      const path = this.nodes.pathOf(id);
      if (path === undefined) continue;
      if (this.unseen(path)) {
        this.park(entry);
        continue;
      }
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
          this.park(entry);
          continue;
        }
        this.local.delete(path);
      }
      this.nodes.delete(path);
    }
    this.storeNodesNow();
  }

  // ----- deletions on this computer

  private async sendLocalDeletes(): Promise<void> {
    const missing: string[] = [];
    for (const [path, node] of this.nodes.entries()) {
      if (node.remoteId === '' || this.local.has(path) || this.blocked.has(path) || this.unseen(path)) continue;
      if (isUnlistedPath(path) || isTransferTemp(path) || this.feed.upserts.has(node.remoteId)) continue;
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
   * the scan skips), or a folder on its way cannot be entered. A folder in its place means the file
   * is gone (replaced by a folder of the same name).
   */
  private async scanCannotSee(path: string): Promise<boolean> {
    const exists = (p: string) => this.ports.local.exists(p);
    if (await exists(this.abs(path))) return !(await exists(`${this.abs(path)}/.`));
    let dir = splitPath(path).dir;
    while (dir !== '') {
      // A file of the user's on its way: nothing can lie below it, the file is gone.
      if (this.local.has(dir)) return false;
      const abs = this.abs(dir);
      if (await exists(`${abs}/.`)) return false;
      if (await exists(abs)) return true;
      dir = splitPath(dir).dir;
    }
    return false;
  }

  // ----- local changes into the account

  private async sendLocalChanges(): Promise<void> {
    for (const [path, local] of this.local) {
      this.check();
      if (this.blocked.has(path)) continue;
      const node = this.nodes.get(path);
      if (node && node.size === local.size && node.mtime === local.mtime) continue;
      const { dir, name } = splitPath(path);
      if (node && node.remoteId !== '') {
        if (!(await this.sendUp(path, node, local)).sent) continue;
      } else if (this.byPath.has(path)) {
        const entry = this.byPath.get(path) as ChangeEntry;
        // The account holds a file here this run did not bring down: take it for this file only when
        // they agree in size and it has no other local path; otherwise both stay as they are.
        if (entry.size !== local.size || this.nodes.pathOf(entry.id) !== undefined) continue;
        this.nodes.set(path, { remoteId: entry.id, remoteUpdatedAt: entry.updatedAt ?? '', size: local.size, mtime: local.mtime, unverified: true });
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

  // ----- the end

  private finish(): void {
    if (!isCurrent(this.ticket)) throw new Superseded();
    const errors: string[] = [];
    const notes: string[] = [];
    if (this.guardCount > 0) errors.push(guardText(this.guardCount));
    if (this.failures > 0) errors.push(failedText(this.failures));
    if (this.refused.length > 0 || this.feed.malformed > 0) {
      errors.push(refusedText(this.refused.length + this.feed.malformed, this.refused[0] ?? ''));
    }
    // One clash per local name, however many account files it keeps from their places.
    const clashed = [...new Set(this.clashes.values())];
    if (clashed.length > 0) errors.push(clashText(clashed.length, clashed[0] as string));
    if (this.localRefused.length > 0) errors.push(localNamesText(this.localRefused.length, this.localRefused[0] as string));
    if (this.unreadable.length > 0) errors.push(unreadableText(this.unreadable.length, this.unreadable[0] as string));
    if (this.keptEdits > 0) notes.push(keptEditsText(this.keptEdits, this.selection.mode === 'all'));
    if (this.removed > 0) notes.push(removedText(this.removed));
    // What could not be applied is read again by the next run, whatever the feed position.
    this.store(storeParked(this.ports.storage, this.owner, [...this.parked.values()]));
    // A failed account change keeps the feed position, so it is read and tried again.
    if (this.feedFailures === 0 && this.feedEnd !== null) this.store(storeCursor(this.ports.storage, this.owner, this.feedEnd));
    const message = [...errors, ...notes].join(' ');
    const progress: SyncProgress = { state: errors.length > 0 ? 'error' : 'done', downloaded: this.done, total: this.work.length };
    if (message !== '') progress.message = message;
    this.emit(progress);
  }
}
