// What one sync run holds while it runs, and the small acts every phase shares: reports, the stop
// checks, failures and parked changes, and the paths of the sync folder.
import { isCurrent, ownsState, stopIsRequested, type RunTicket } from './control';
import type { FoldedFeed } from './feed';
import type { FolderIds } from './folderIds';
import { JournalWriter, type Pending } from './pending';
import { Slicer } from './slices';
import { NodeTable } from './nodes';
import { isSelected, isTransferTemp, localPathOf } from './paths';
import type { StateOwner } from './state';
import type { ChangeEntry, ScanEntry, SyncFolderEntry, SyncNode, SyncPorts, SyncProgress, SyncReport, SyncSelection } from './types';

/** Ends a run: with a last report, or silently (null) when the run was superseded. */
export class Halt {
  constructor(readonly progress: SyncProgress | null) {}
}

export class StopRequested {}

/** A newer run, or a new selection, took over: the run records what it finished, silently. */
export class Superseded {}

/** A failing report callback must not end the run half-way. */
export function safeReport(report: SyncReport, progress: SyncProgress): void {
  try {
    report(progress);
  } catch (err) {
    console.error('[sync] the progress callback failed', err);
  }
}

/**
 * The ports with every write (a transfer, a Trash) refused once the stored state the run started
 * from is gone (Stop syncing, a new root): from then on nothing is transferred or written for that
 * folder, whatever step the run is in; it ends at its next check.
 */
function writesWhileOwned(ports: SyncPorts, ticket: RunTicket): SyncPorts {
  const owned = <A extends unknown[], R>(write: (...args: A) => Promise<R>) => (...args: A): Promise<R> =>
    ownsState(ticket) ? write(...args) : Promise.reject(new Error('sync stopped'));
  return {
    ...ports,
    local: { ...ports.local, trash: owned(ports.local.trash) },
    transfers: { download: owned(ports.transfers.download), upload: owned(ports.transfers.upload), replace: owned(ports.transfers.replace) },
    account: { ...ports.account, trashFile: owned(ports.account.trashFile) },
  };
}

export class Run {
  readonly owner: StateOwner;
  nodes = new NodeTable(new Map());
  folders = new Map<string, SyncFolderEntry>();
  feed: FoldedFeed = { upserts: new Map(), deletes: new Map(), seen: new Map(), malformed: 0, foldersMoved: false };
  feedStart: string | null = null;
  feedEnd: string | null = null;
  readonly local = new Map<string, ScanEntry>();
  /** When the look that gave local its entries began, in whole seconds as file times are. */
  lookedAt = 0;
  /** Set once the records with identities did not fit: later stores of the run spare them at once. */
  identitiesSpared = false;
  /** Folders the first scan found on the way to a file (or could not read): no file can take their names. */
  readonly localFolders = new Set<string>();
  firstScanEmpty = false;
  /** Selected upserts in feed order, and the local path each one takes. */
  readonly work: ChangeEntry[] = [];
  readonly placement = new Map<string, string>();
  readonly movedFrom = new Map<string, string>();
  readonly byPath = new Map<string, ChangeEntry>();
  /** Paths written or claimed in this run that no other file may take. */
  readonly reserved = new Set<string>();
  /** Paths whose transfer failed in this run: nothing else is done with them until the next run. */
  readonly blocked = new Set<string>();
  readonly downloaded: string[] = [];
  /** Set when a download landed beside a file edited during it: the rescan must see that edit. */
  keptBesideEdits = false;
  /** When each download ended, in whole seconds as file times are. */
  readonly downloadedAt = new Map<string, number>();
  /** Transfers sent whose answer has not come (this run's, and an earlier run's not yet looked for). */
  pending: Pending[] = [];
  /** An earlier run's downloads whose size and mtime wait for this run's scan (the record, when each ended). */
  readonly carriedDownloads = new Map<string, [SyncNode, number]>();
  readonly journal = new JournalWriter();
  readonly refused: string[] = [];
  /** Account changes this run could not apply for a reason other than a failed transfer: read again next run. */
  readonly parked = new Map<string, ChangeEntry>();
  /** File id → the local path that keeps it from its place (a file on its way, or a folder where it goes). */
  readonly clashes = new Map<string, string>();
  /** Local files whose names the account cannot hold as they are, and folders the scan could not read. */
  readonly localRefused: string[] = [];
  readonly unreadable: string[] = [];
  failures = 0;
  feedFailures = 0;
  removed = 0;
  keptEdits = 0;
  guardCount = 0;
  done = 0;
  changesSinceStore = 0;
  fresh: Map<string, ScanEntry> | null = null;
  /** The account folders of local folder paths, made at the first upload. */
  folderIds: FolderIds | null = null;
  /** Long loops give the page its turn between slices. */
  readonly slice: Slicer;
  folderPaths: Set<string> | null = null;
  freshAt = 0;

  readonly ports: SyncPorts;

  constructor(
    readonly ticket: RunTicket,
    readonly token: string,
    readonly root: string,
    readonly report: SyncReport,
    readonly selection: SyncSelection,
    account: string,
    ports: SyncPorts,
  ) {
    this.owner = { account, root };
    this.ports = writesWhileOwned(ports, ticket);
    this.slice = ports.slicer?.() ?? new Slicer();
  }

  emit(progress: SyncProgress): void {
    if (isCurrent(this.ticket)) safeReport(this.report, progress);
  }

  /** The stop check between steps: a newer run took over, or the user asked to stop. */
  check(): void {
    if (!isCurrent(this.ticket)) throw new Superseded();
    if (stopIsRequested()) throw new StopRequested();
  }

  /** Now, in whole seconds as file times are. */
  seconds(): number {
    return Math.floor(this.ports.now() / 1000);
  }

  progress(message?: string): SyncProgress {
    const p: SyncProgress = { state: 'running', downloaded: this.done, total: this.work.length };
    if (message !== undefined) p.message = message;
    return p;
  }

  /**
   * A file that could not be synced in this run. A failure on an account change (a download, a
   * removal of a file that left the selection or was deleted in the account) keeps the feed position
   * so the change is read again; local changes and deletions are found again from the records
   * whatever the position.
   */
  fail(path: string, holdsFeed = true): void {
    this.blocked.add(path);
    this.failures += 1;
    if (holdsFeed) this.feedFailures += 1;
  }

  /** Keeps an account change for the next run (the feed position moves on without it). */
  park(entry: ChangeEntry): void {
    this.parked.set(entry.id, entry);
  }

  /**
   * Applies an account change; when it fails, the change is also kept for the next run: holding the
   * feed position brings back only what lies after it, and a change kept from an earlier run does not.
   */
  async parkIfFailed(entry: ChangeEntry, apply: () => Promise<void>): Promise<void> {
    const before = this.feedFailures;
    await apply();
    if (this.feedFailures > before) this.park(entry);
  }

  selected(entry: ChangeEntry): boolean {
    return isSelected(entry, this.selection, this.folders);
  }

  /** True for a path below a folder the scan could not read: nothing is known of what lies there. */
  unseen(path: string): boolean {
    for (const dir of this.unreadable) if (path === dir || path.startsWith(`${dir}/`)) return true;
    return false;
  }

  /** The user's files in the folder: what the scan lists, without unfinished downloads and marked entries. */
  async scanFolder(): Promise<ScanEntry[]> {
    const files: ScanEntry[] = [];
    for (const entry of await this.ports.local.scan(this.root)) {
      if (this.slice.due()) await this.slice.giveWay();
      if (entry.issue === undefined && !isTransferTemp(entry.relPath)) files.push(entry);
    }
    return files;
  }

  abs(relPath: string): string {
    return localPathOf(this.root, relPath);
  }

  /** The relative path of an absolute path inside the root, or null. */
  relativeOf(absPath: string): string | null {
    const prefix = `${this.root === '/' ? '' : this.root}/`;
    return absPath.startsWith(prefix) ? absPath.slice(prefix.length) : null;
  }
}
