// An in-memory sync folder and account for running the engine headless in tests and benchmarks: a
// local folder (files with content, mtime to the nanosecond and inode on a device, a Trash, links
// and unreadable folders, names the account cannot hold; a file system that keeps whole seconds
// only, or no identity at all, and remounts that number devices or inodes anew), an account (files, folders, versions, a Trash and a change feed with
// cursors), and the engine's ports over them as the native commands behave, with scripted failures,
// replies lost after the call took effect, the program's death at any call or store, the page's turns
// between the engine's slices, a request log and the checks the invariants need: detectors of any
// account version replaced without this client having had it, of a second account file made from one
// local file, of a cloud copy of a version the folder already holds, and of a file written outside
// its folder.
import { FOLDER_GONE } from './ports';
import { Slicer } from './slices';
import { alternativePaths, byteLength, isTransferTemp, isUnlistedPath, NAME_MAX_BYTES, TRANSFER_TEMP_SUFFIX } from './paths';
import type { ChangeEntry, ChangesPage, DestinationExpectation, DownloadPlacement, ReplaceOutcome, ScanEntry, StoragePort, SyncPorts, UploadPlace, UploadReceipt } from './types';

export interface AccountFile {
  id: string;
  name: string;
  parentId: string | null;
  content: string;
  updatedAt: string;
  trashed: boolean;
  versions: string[];
  /** In the Trash with its folder: still downloaded and replaced, as the service does. */
  binnedWithFolder?: true;
}

export interface LocalFile {
  content: string;
  mtime: number;
  /** The nanoseconds of the time (never 0: whole seconds are the file system's matter, see MemoryWorld.times). */
  mtimeNs: number;
  ino: number;
  /** A name the account cannot hold as it is (a backslash, bytes that are not UTF-8): the scan marks it. */
  badName?: true;
}

/**
 * How a file is saved: "in place" rewrites the file (its inode stays), "atomic" writes a new file
 * and renames it over the old one (a new inode). sameSecond keeps the file's whole-second time, as a
 * save within the second of the last one would.
 */
export interface SaveHow {
  atomic?: boolean;
  sameSecond?: boolean;
}

/**
 * What the folder's file system tells of a file beside size and whole-second time: nanoseconds and
 * device and inode ("full"), inodes but whole seconds only ("seconds", as FAT's times are; its
 * inodes kept stable here), or nothing more ("none": a network or FUSE file system, where the scan
 * leaves identities out).
 */
export type FileTimes = 'full' | 'seconds' | 'none';

export type WorldOp = 'download' | 'upload' | 'replace' | 'delete' | 'trash' | 'scan' | 'exists' | 'feed' | 'list' | 'refused';

export interface LoggedCall {
  op: WorldOp;
  id?: string;
  path?: string;
  updatedAt?: string;
  /** A download's account file name: another name at path means a copy kept beside. */
  name?: string;
  /** The file a download wrote. */
  file?: LocalFile;
}

/** Bytes a text takes in the web view's local storage: one a character when all lie below U+0100, else two. */
export function storedBytes(text: string): number {
  return /[\u0100-\uffff]/.test(text) ? text.length * 2 : text.length;
}

/** Local storage as the web view counts it: keys and values in bytes against a quota of 5 MiB. */
export class MemoryStorage implements StoragePort {
  readonly values = new Map<string, string>();
  /** What each key and its value take, counted once when written. */
  private readonly sizes = new Map<string, number>();
  /** A dead program writes nothing: its stores are dropped. */
  frozen = false;
  /** Runs before each write (set or remove) of a key: lets a test end the program there. */
  onWrite: ((key: string) => void) | null = null;
  constructor(public quota = 5 * 1024 * 1024) {}
  used(): number {
    let n = 0;
    for (const size of this.sizes.values()) n += size;
    return n;
  }
  get(key: string): string | null {
    return this.values.get(key) ?? null;
  }
  set(key: string, value: string): void {
    this.onWrite?.(key);
    if (this.frozen) return;
    const size = storedBytes(key) + storedBytes(value);
    if (this.used() - (this.sizes.get(key) ?? 0) + size > this.quota) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    this.values.set(key, value);
    this.sizes.set(key, size);
  }
  remove(key: string): void {
    this.onWrite?.(key);
    if (this.frozen) return;
    this.values.delete(key);
    this.sizes.delete(key);
  }
}

/**
 * The local files by relative path, with every folder on their way counted, so that whether a folder
 * holds files is one look-up however many files there are.
 */
export class LocalFiles extends Map<string, LocalFile> {
  private readonly folders = new Map<string, number>();

  override set(path: string, file: LocalFile): this {
    if (!this.has(path)) this.count(path, 1);
    return super.set(path, file);
  }

  override delete(path: string): boolean {
    if (!super.delete(path)) return false;
    this.count(path, -1);
    return true;
  }

  override clear(): void {
    super.clear();
    this.folders.clear();
  }

  /** Whether some file lies below the folder rel. */
  holdsBelow(rel: string): boolean {
    return this.folders.has(rel);
  }

  private count(path: string, step: number): void {
    for (let cut = path.lastIndexOf('/'); cut > 0; cut = path.lastIndexOf('/', cut - 1)) {
      const folder = path.slice(0, cut);
      const n = (this.folders.get(folder) ?? 0) + step;
      if (n === 0) this.folders.delete(folder);
      else this.folders.set(folder, n);
    }
  }
}

/** A file this client put in the folder (a download) or sent from it (an upload, a replace), as that version. */
interface Written {
  file: LocalFile;
  /** "id@updatedAt" */
  version: string;
  /** The run (beginRun's count) that wrote it. */
  run: number;
  /** Its answer never came. */
  lost?: true;
  /** The engine could know which version it is: the feed or an answer named it (a download fetches whatever is current). */
  known: boolean;
  /** The remounts before it was written (set by wrote). */
  mounts?: number;
}

export interface AccountFolder {
  name: string;
  parentId: string | null;
  trashed?: true;
}

export class MemoryWorld {
  readonly root = '/home/user/Korvane Drive';
  clock = 1_700_000_000;
  /** The file system's kind of times; its device number; the next inode and nanosecond tick. */
  times: FileTimes = 'full';
  dev = 2049;
  private nextIno = 1000;
  private nanos = 0;
  /** Ids as the service makes them (UUIDs, sixteen bytes stored) instead of short numbered ones. */
  uuidIds = false;
  /** Remounts so far (devices or inodes numbered anew). */
  private mounts = 0;
  /** The files (as saved) that a scan reported. */
  private readonly scanned = new WeakSet<LocalFile>();
  private stamp = 0;
  private ids = 0;
  readonly files = new Map<string, AccountFile>();
  readonly folders = new Map<string, AccountFolder>();
  readonly feed: ChangeEntry[] = [];
  readonly local = new LocalFiles();
  readonly localTrash: string[] = [];
  /** Paths present on disk that the scan does not list (links), and folders it cannot enter. */
  readonly links = new Set<string>();
  readonly unreadable = new Set<string>();
  readonly log: LoggedCall[] = [];
  readonly violations: string[] = [];
  /** "id@updatedAt" of every version this client wrote → the local path it was sent from. */
  readonly ownWrites = new Map<string, string>();
  /** "id@updatedAt" of every version this client wrote → how many folders had moved by then. */
  private readonly ownWriteAt = new Map<string, number>();
  private folderMoves = 0;
  /** Local path → what this client last put there or sent from there. */
  private readonly placedAt = new Map<string, Written>();
  /** "id@updatedAt" → the cloud copy of that version this client last wrote, and where. */
  private readonly copiesOf = new Map<string, { written: Written; path: string }>();
  /** The write of the call under way, marked when its answer never comes. */
  private lastWritten: Written | null = null;
  /** Runs (beginRun's count) during which the program died. */
  private readonly killedRuns = new Set<number>();
  /** File id → the version (updatedAt) the engine was last told of, by the feed or an answer. */
  private readonly told = new Map<string, string>();
  /** A file version's updatedAt → its place in the feed; the feed's length when the last run began. */
  private readonly stampAt = new Map<string, number>();
  private feedAtRun = 0;
  /** What the call under way tells the engine, once its answer arrives. */
  private telling: [string, string][] = [];
  /** How many runs the tests started (beginRun): a copy fetched by an earlier run is not fetched again. */
  private runs = 0;
  /** Local path → the account file this client last made from it (an upload of a new file). */
  private readonly madeFrom = new Map<string, { id: string; written: Written }>();
  /** Local path → the account file this client last wrote it from or to. */
  private readonly syncedAt = new Map<string, string>();
  readonly storage = new MemoryStorage();
  /** Scripted failures: the next n calls of an op fail (before they take effect). */
  readonly failNext = new Map<WorldOp, number>();
  /** A failure chance per call (randomised runs), drawn from rng. */
  failRate = 0;
  /** Scripted lost replies: the next n calls of an op take effect, and their answer never comes (they fail). */
  readonly loseNext = new Map<WorldOp, number>();
  /** A chance per call that its reply is lost after it took effect (randomised runs), drawn from rng. */
  loseRate = 0;
  /** The program is dead: no call takes effect or answers, nothing is stored, until revive(). */
  dead = false;
  /** Set during a call (by onCall): the call takes effect, and the program dies before it answers. */
  dieAfterCall = false;
  /** Runs at each of the page's turns between the engine's slices of work (when turns is set). */
  onTurn: (() => void) | null = null;
  /** The engine gives the page a turn every this many steps of its own work (0: by real time, as in the app). */
  turnEvery = 0;
  /** Every dir (relative path) each account file had when the feed was read, or has had since: where it may be written. */
  private readonly dirsOf = new Map<string, Set<string>>();
  /** Files changed since their dirs were last noted (all of them after a folder changed). */
  private readonly dirsStale = new Set<string>();
  private allDirsStale = true;
  /** A full account: a replace that would replace fails (one refused for another version still answers). */
  replacesFail = false;
  rng: () => number = () => 1;
  /** Runs before each port call: lets a test act in the middle of a run (id: the account file concerned). */
  onCall: ((op: WorldOp, path?: string, id?: string) => void) | null = null;
  /** "id@updatedAt" of every account version this client fetched or wrote. */
  readonly seen = new Set<string>();
  /** "id:content" of every account version this client fetched or wrote. */
  private readonly seenContent = new Set<string>();
  /** Runs while a download's body is on its way, after the call began and before the file is placed. */
  whileDownloading: ((path: string) => void) | null = null;

  // ----- the account, as a user on another device changes it

  private nextStamp(): string {
    this.stamp += 1;
    return `2026-12-17T00:00:00.${String(this.stamp).padStart(6, '0')}Z`;
  }

  private newId(kind: string): string {
    this.ids += 1;
    if (!this.uuidIds) return `${kind}_${this.ids}`;
    const hex = (this.ids * 2654435761 + 0x9e3779b9).toString(16).padStart(12, '0').slice(-12);
    return `${kind === 'file' ? '3f1c' : '7a0d'}${hex.slice(0, 4)}-8d2e-4a7b-9c11-${hex}`;
  }

  private fileEntry(f: AccountFile, op: 'upsert' | 'delete'): ChangeEntry {
    return { type: 'file', op, id: f.id, name: f.name, parentId: f.parentId, updatedAt: f.updatedAt, size: f.content.length };
  }

  private touch(f: AccountFile, op: 'upsert' | 'delete' = 'upsert'): void {
    this.dirsStale.add(f.id);
    f.updatedAt = this.nextStamp();
    this.feed.push(this.fileEntry(f, op));
    this.stampAt.set(f.updatedAt, this.feed.length - 1);
  }

  /**
   * Whether the engine could know that the version it fetched is f's current one: the feed named
   * it, before the run began (a download fetches whatever is current: a version made mid-run cannot
   * be told from the one the run read of).
   */
  private knownVersion(f: AccountFile): boolean {
    return this.told.get(f.id) === f.updatedAt && (this.stampAt.get(f.updatedAt) ?? 0) < this.feedAtRun;
  }

  addFolder(name: string, parentId: string | null = null): string {
    const id = this.newId('fold');
    this.folders.set(id, { name, parentId });
    this.feed.push({ type: 'folder', op: 'upsert', id, name, parentId, updatedAt: this.nextStamp() });
    return id;
  }

  moveFolder(id: string, parentId: string | null, name?: string): void {
    const folder = this.folders.get(id);
    if (!folder) throw new Error(`no folder ${id}`);
    folder.parentId = parentId;
    if (name !== undefined) folder.name = name;
    this.folderMoves += 1;
    this.allDirsStale = true;
    this.feed.push({ type: 'folder', op: 'upsert', id, name: folder.name, parentId, updatedAt: this.nextStamp() });
  }

  /** Moves a folder to the account's Trash with everything below it, as the service lists it in the feed. */
  trashFolder(id: string): void {
    const folder = this.folders.get(id);
    if (!folder || folder.trashed) throw new Error(`no folder ${id}`);
    const below = new Set([id]);
    for (let grew = true; grew; ) {
      grew = false;
      for (const [other, f] of this.folders) {
        if (!below.has(other) && f.parentId !== null && below.has(f.parentId)) {
          below.add(other);
          grew = true;
        }
      }
    }
    for (const fid of below) {
      const f = this.folders.get(fid) as AccountFolder;
      f.trashed = true;
      this.feed.push({ type: 'folder', op: 'delete', id: fid, name: f.name, parentId: f.parentId, updatedAt: this.nextStamp() });
    }
    for (const f of this.files.values()) {
      if (f.trashed || f.parentId === null || !below.has(f.parentId)) continue;
      this.deleteFile(f.id);
      f.binnedWithFolder = true;
    }
  }

  addFile(name: string, content: string, parentId: string | null = null): string {
    const f: AccountFile = { id: this.newId('file'), name, parentId, content, updatedAt: '', trashed: false, versions: [] };
    this.files.set(f.id, f);
    this.touch(f);
    return f.id;
  }

  editFile(id: string, content: string): void {
    const f = this.liveFile(id);
    f.versions.push(f.content);
    f.content = content;
    this.touch(f);
  }

  renameFile(id: string, name: string, parentId?: string | null): void {
    const f = this.liveFile(id);
    f.name = name;
    if (parentId !== undefined) f.parentId = parentId;
    this.touch(f);
  }

  /** Moves a file to the account's Trash: listed as deleted; its version (what a guarded replace checks) stays. */
  deleteFile(id: string): void {
    const f = this.liveFile(id);
    f.trashed = true;
    this.feed.push({ ...this.fileEntry(f, 'delete'), updatedAt: this.nextStamp() });
  }

  /** A raw entry, as a broken or hostile feed might send it. */
  pushEntry(entry: ChangeEntry): void {
    this.feed.push(entry);
  }

  private liveFile(id: string): AccountFile {
    const f = this.files.get(id);
    if (!f || f.trashed) throw new Error(`no file ${id}`);
    return f;
  }

  /** The account's files by relative path (the last of several with one path wins). */
  accountTree(): Map<string, AccountFile> {
    const tree = new Map<string, AccountFile>();
    for (const f of this.files.values()) if (!f.trashed) tree.set(this.accountPath(f), f);
    return tree;
  }

  accountPath(f: { name: string; parentId: string | null }): string {
    const names = [f.name];
    const seen = new Set<string>();
    let parent = f.parentId;
    while (parent !== null && !seen.has(parent)) {
      seen.add(parent);
      const folder = this.folders.get(parent);
      if (!folder) break;
      names.unshift(folder.name);
      parent = folder.parentId;
    }
    return names.join('/');
  }

  /**
   * Stop syncing forgets every record: what this client wrote before is nobody's own any more, and
   * what it put here or fetched beside is as any file.
   */
  forgetRecords(): void {
    this.ownWrites.clear();
    this.madeFrom.clear();
    this.placedAt.clear();
    this.copiesOf.clear();
  }

  /** A run starts (the tests say so): what earlier runs fetched beside is not fetched again while here. */
  beginRun(): void {
    this.runs += 1;
    this.feedAtRun = this.feed.length;
  }

  /** The program ends here: no call takes effect or answers any more, no store is written. */
  kill(): void {
    this.dead = true;
    this.storage.frozen = true;
    this.killedRuns.add(this.runs);
  }

  /** The program starts again, with the storage as its death left it. */
  revive(): void {
    this.dead = false;
    this.dieAfterCall = false;
    this.storage.frozen = false;
  }

  /** The folder of an account item as a relative path ("" at the top), following the folder map as it is now. */
  dirOf(f: { parentId: string | null }): string {
    if (f.parentId === null) return '';
    const folder = this.folders.get(f.parentId);
    return folder ? this.accountPath(folder) : '';
  }

  /** Notes every live file's folder as one this client may write it into (of the files changed since the last note). */
  private noteDirs(): void {
    const stale = this.allDirsStale ? this.files.keys() : this.dirsStale.values();
    for (const id of stale) {
      const f = this.files.get(id);
      if (!f || f.trashed) continue;
      const dirs = this.dirsOf.get(f.id) ?? new Set<string>();
      dirs.add(this.dirOf(f));
      this.dirsOf.set(f.id, dirs);
    }
    this.dirsStale.clear();
    this.allDirsStale = false;
  }

  // ----- the local folder, as the user changes it

  tick(seconds = 1): void {
    this.clock += seconds;
  }

  /**
   * Saves a local file as the user would; false (nothing written) where the folder cannot hold it:
   * a file on its way, a folder in its place, or a name longer than NAME_MAX_BYTES.
   */
  write(relPath: string, content: string, badName = false, how: SaveHow = {}): boolean {
    if (!this.canHold(relPath)) return false;
    const old = this.local.get(relPath);
    const file = this.newFile(content);
    if (old !== undefined && !how.atomic) file.ino = old.ino;
    if (old !== undefined && how.sameSecond) file.mtime = old.mtime;
    if (badName) file.badName = true;
    this.local.set(relPath, file);
    return true;
  }

  /** A file just written: the clock's second, a nanosecond tick of its own, a new inode. */
  private newFile(content: string): LocalFile {
    this.nanos = (this.nanos + 104_729) % 999_999_999;
    this.nextIno += 1;
    return { content, mtime: this.clock, mtimeNs: this.nanos + 1, ino: this.nextIno };
  }

  /**
   * A remount or reboot: "device" numbers the device anew (inodes stay), "inodes" makes every inode
   * number up anew (a file system that does so, or the folder restored from a copy).
   */
  remount(what: 'device' | 'inodes'): void {
    this.mounts += 1;
    if (what === 'device') {
      this.dev += 1;
      return;
    }
    for (const file of this.local.values()) file.ino = (this.nextIno += 1);
  }

  /** What the scan and the answers tell of a file beside size and time, as the file system keeps it. */
  identityOf(file: LocalFile): { mtimeNs?: number; dev?: number; ino?: number } {
    if (this.times === 'none') return {};
    return { mtimeNs: this.times === 'seconds' ? 0 : file.mtimeNs, dev: this.dev, ino: file.ino };
  }

  /** Whether a folder can be at relPath: no file or link on its way or in its place. */
  canHoldFolder(relPath: string): boolean {
    const segments = relPath.split('/');
    for (let i = 1; i <= segments.length; i += 1) {
      const at = segments.slice(0, i).join('/');
      if (this.local.has(at) || this.links.has(at)) return false;
    }
    return true;
  }

  /** Whether a file can be at relPath: no file on its way, no folder in its place, names that fit. */
  canHold(relPath: string): boolean {
    const segments = relPath.split('/');
    if (segments.some((s) => s === '' || byteLength(s) > NAME_MAX_BYTES)) return false;
    for (let i = 1; i < segments.length; i += 1) if (this.local.has(segments.slice(0, i).join('/'))) return false;
    return !this.dirExists(relPath);
  }

  remove(relPath: string): void {
    this.local.delete(relPath);
  }

  rename(from: string, to: string): void {
    const file = this.local.get(from);
    if (!file) throw new Error(`no local ${from}`);
    this.local.delete(from);
    this.local.set(to, file);
  }

  /** The user's local files the scan lists (no unfinished downloads, no marked names), by relative path. */
  localTree(): Map<string, string> {
    const tree = new Map<string, string>();
    for (const [path, file] of this.local) {
      if (this.listed(path) && !isTransferTemp(path) && !file.badName) tree.set(path, file.content);
    }
    return tree;
  }

  private listed(path: string): boolean {
    if (isUnlistedPath(path) || this.links.has(path)) return false;
    return !this.hidden(path);
  }

  /** Below a folder the scan cannot read. */
  private hidden(path: string): boolean {
    for (const dir of this.unreadable) if (path.startsWith(`${dir}/`)) return true;
    return false;
  }

  /** A file of the user's that sync must never touch: a name ending in ".kxpart", or a marked name. */
  private untouchable(rel: string): boolean {
    const file = this.local.get(rel);
    return file !== undefined && (file.badName === true || (isTransferTemp(rel) && !this.temps.has(rel)));
  }

  /** Unfinished-download files this client left (as a killed download might). */
  private readonly temps = new Set<string>();
  private tempCounter = 0;

  // ----- invariant checks

  /** Every content that exists anywhere: both sides, their Trashes, the account's versions. */
  everywhere(): Set<string> {
    const all = new Set<string>();
    for (const f of this.files.values()) {
      all.add(f.content);
      for (const v of f.versions) all.add(v);
    }
    for (const file of this.local.values()) all.add(file.content);
    for (const c of this.localTrash) all.add(c);
    return all;
  }

  /** The contents current on either side (what a run must not lose). */
  current(): Set<string> {
    const all = new Set<string>();
    for (const f of this.files.values()) if (!f.trashed) all.add(f.content);
    for (const [path, file] of this.local) if (!this.temps.has(path)) all.add(file.content);
    return all;
  }

  /** The user's own files named like unfinished downloads, with their contents: sync never touches them. */
  userTemps(): Map<string, string> {
    const found = new Map<string, string>();
    for (const [path, file] of this.local) if (isTransferTemp(path) && !this.temps.has(path)) found.set(path, file.content);
    return found;
  }

  transfersSince(mark: number): LoggedCall[] {
    return this.log.slice(mark).filter((c) => c.op === 'download' || c.op === 'upload' || c.op === 'replace' || c.op === 'delete');
  }

  // ----- the ports

  private relOf(absPath: string, op: string): string {
    const prefix = `${this.root}/`;
    if (!absPath.startsWith(prefix)) {
      this.violations.push(`${op} outside the root: ${absPath}`);
      throw new Error('outside the root');
    }
    const rel = absPath.slice(prefix.length);
    if (rel.split('/').some((s) => s === '' || s === '.' || s === '..')) {
      this.violations.push(`${op} outside the root: ${absPath}`);
      throw new Error('outside the root');
    }
    return rel;
  }

  private enter(op: WorldOp, path?: string, id?: string): void {
    this.telling = [];
    if (this.dead) throw new Error('the program is not running');
    this.onCall?.(op, path, id);
    if (this.dead) throw new Error('the program is not running');
    const scripted = this.failNext.get(op) ?? 0;
    if (scripted > 0) {
      this.failNext.set(op, scripted - 1);
      throw new Error(`${op} failed`);
    }
    if (op !== 'scan' && op !== 'feed' && op !== 'exists' && this.failRate > 0 && this.rng() < this.failRate) throw new Error(`${op} failed`);
  }

  /** After a call took effect: its answer, unless it is lost on the way or the program died meanwhile. */
  private answer<T>(op: WorldOp, value: T): T {
    const written = this.lastWritten;
    this.lastWritten = null;
    const telling = this.telling;
    this.telling = [];
    if (this.dieAfterCall) {
      this.kill();
      throw new Error(`${op}: no answer (the program died)`);
    }
    const scripted = this.loseNext.get(op) ?? 0;
    const lost = scripted > 0 || (this.loseRate > 0 && this.rng() < this.loseRate);
    if (scripted > 0) this.loseNext.set(op, scripted - 1);
    if (!lost) {
      for (const [id, updatedAt] of telling) this.told.set(id, updatedAt);
      return value;
    }
    if (written) written.lost = true;
    throw new Error(`${op}: the reply was lost`);
  }

  /** Whether the account holds the folder: known, and neither it nor a folder above it in the Trash. */
  liveFolder(id: string): boolean {
    const seen = new Set<string>();
    for (let at: string | null = id; at !== null && !seen.has(at); ) {
      seen.add(at);
      const folder = this.folders.get(at);
      if (!folder || folder.trashed) return false;
      at = folder.parentId;
    }
    return true;
  }

  /** Whether a folder is at rel: one holding files, or a folder that cannot be read (which exists, empty or not). */
  dirExists(rel: string): boolean {
    if (this.local.holdsBelow(rel)) return true;
    const prefix = `${rel}/`;
    for (const dir of this.unreadable) if (dir === rel || dir.startsWith(prefix)) return true;
    return false;
  }

  ports(): SyncPorts {
    const ports: SyncPorts = {
      local: {
        scan: async (root) => {
          this.enter('scan');
          this.log.push({ op: 'scan' });
          if (root !== this.root) return this.answer('scan', []);
          const entries: ScanEntry[] = [];
          // The native scan runs off the page's thread: the double gives the page its turn as it goes.
          const slicer = new Slicer();
          for (const [relPath, file] of this.local) {
            if (slicer.due()) await slicer.giveWay();
            if (!this.listed(relPath)) continue;
            this.scanned.add(file);
            const entry: ScanEntry = { relPath, absPath: `${this.root}/${relPath}`, size: file.content.length, mtime: file.mtime };
            if (this.times !== 'none') {
              entry.mtimeNs = this.times === 'seconds' ? 0 : file.mtimeNs;
              entry.dev = this.dev;
              entry.ino = file.ino;
            }
            if (file.badName) entry.issue = 'name';
            entries.push(entry);
          }
          for (const dir of this.unreadable) {
            // Not below a file or a link (no folder can be there), nor inside another unreadable folder.
            if (this.hidden(dir) || !this.canHoldFolder(dir)) continue;
            entries.push({ relPath: dir, absPath: `${this.root}/${dir}`, size: 0, mtime: 0, issue: 'unreadable' });
          }
          return this.answer('scan', entries);
        },
        exists: async (absPath) => {
          this.enter('exists');
          if (absPath.endsWith('/.')) {
            const rel = this.relOf(absPath.slice(0, -2), 'exists');
            return this.answer('exists', this.dirExists(rel) && !this.unreadable.has(rel));
          }
          const rel = this.relOf(absPath, 'exists');
          for (const dir of this.unreadable) if (rel.startsWith(`${dir}/`)) return this.answer('exists', false);
          return this.answer('exists', this.local.has(rel) || this.links.has(rel) || this.dirExists(rel));
        },
        trash: async (absPath) => {
          const rel = this.relOf(absPath, 'trash');
          this.enter('trash', rel);
          if (this.untouchable(rel) || this.hidden(rel)) this.violations.push(`trashed a file sync must leave alone: ${rel}`);
          const file = this.local.get(rel);
          if (!file) throw new Error('no such file');
          this.local.delete(rel);
          this.localTrash.push(file.content);
          this.log.push({ op: 'trash', path: rel });
          this.answer('trash', undefined);
        },
      },
      transfers: {
        download: async (_token, fileId, destPath, expect, root) => {
          const rel = this.relOf(destPath, 'download');
          // As the native command does: an unfinished file of its own, under a fresh name (shortened
          // to fit) that no entry has, so a link or a file named "<name>.kxpart" is never touched.
          const { dir, name } = { dir: rel.includes('/') ? rel.slice(0, rel.lastIndexOf('/') + 1) : '', name: rel.slice(rel.lastIndexOf('/') + 1) };
          this.tempCounter += 1;
          const temp = `${dir}${name.slice(0, 200)}.${String(this.tempCounter).padStart(12, '0')}${TRANSFER_TEMP_SUFFIX}`;
          try {
            this.enter('download', rel, fileId);
          } catch (err) {
            // Now and then a download that fails half-way leaves its unfinished file (as a killed one would).
            if (!this.dead && this.rng() < 0.5 && this.canHold(temp)) {
              this.local.set(temp, this.newFile(`part of ${fileId}`));
              this.temps.add(temp);
            }
            throw err;
          }
          const f = this.files.get(fileId);
          // A file in the Trash with its folder is still served, as the service does.
          if (!f || (f.trashed && !f.binnedWithFolder)) throw new Error('not found');
          // A folder on the way that is a link leads out of the folder: refused when the call names
          // its root, as the native command does; otherwise the file would land outside.
          const link = [...this.links].find((l) => rel.startsWith(`${l}/`));
          if (link !== undefined) {
            if (root === this.root) throw new Error('outside_root');
            this.violations.push(`written outside the root through the link ${link}: ${rel}`);
            return this.answer('download', { path: destPath, keptBeside: false });
          }
          const segments = rel.split('/');
          // A file on the way is no folder: refused, as the native guard does.
          for (let i = 1; i < segments.length; i += 1) if (this.local.has(segments.slice(0, i).join('/'))) throw new Error('outside_root');
          if (segments.some((s) => byteLength(s) > NAME_MAX_BYTES)) throw new Error('name too long');
          if (this.hidden(rel)) this.violations.push(`wrote into a folder the scan cannot read: ${rel}`);
          const content = f.content;
          const version = `${f.id}@${f.updatedAt}`;
          this.whileDownloading?.(rel);
          // A folder in its place cannot be replaced by a file.
          if (this.dirExists(rel)) throw new Error('is a folder');
          // As the native command does: the destination is replaced only while it is as expected.
          const placed = this.placeDownload(rel, expect);
          if (this.untouchable(placed)) this.violations.push(`downloaded over a file sync must leave alone: ${placed}`);
          this.checkPlacement(f, placed, version);
          // Its own version fetched back over the same content where it came from is an echo taken
          // for a change (to another path it is how the folder follows a rename in the account; to an
          // empty place, a file coming back into the selection).
          // (Unless a folder moved since: then it is the file following its folder.)
          const folderMoved = this.ownWriteAt.get(version) !== this.folderMoves;
          // (Nor when the copy there is another account file's of the same content.)
          const same = this.syncedAt.get(placed) === fileId;
          if (this.ownWrites.get(version) === placed && this.local.get(placed)?.content === content && !folderMoved && same) {
            this.violations.push(`own write came back as a download: ${placed}`);
          }
          const written = this.newFile(content);
          this.local.set(placed, written);
          this.wrote(placed, { file: written, version, run: this.runs, known: this.knownVersion(f) });
          if (this.isCopy(f, placed)) this.copiesOf.set(version, { written: this.lastWritten as Written, path: placed });
          this.syncedAt.set(placed, fileId);
          this.seen.add(version);
          this.seenContent.add(`${fileId}:${content}`);
          this.lastPlaced = placed;
          this.lastPlacedFile = written;
          this.log.push({ op: 'download', id: fileId, path: placed, updatedAt: f.updatedAt, name: f.name, file: written });
          const answer: DownloadPlacement = { path: `${this.root}/${placed}`, keptBeside: placed !== rel, size: content.length };
          // As the native command does: the placed file's time and identity, where the file system keeps one.
          if (placed === rel && this.times !== 'none') Object.assign(answer, { mtime: written.mtime, ...this.identityOf(written) });
          return this.answer('download', answer);
        },
        upload: async (_token, absPath, place, name) => this.answer('upload', this.upload(absPath, place, name)),
        replace: async (_token, fileId, absPath, _name, expect) => {
          const rel = this.relOf(absPath, 'replace');
          this.enter('replace', rel, fileId);
          if (this.untouchable(rel) || this.hidden(rel)) this.violations.push(`sent up a file sync must leave alone: ${rel}`);
          const file = this.local.get(rel);
          const f = this.files.get(fileId);
          // A file in the Trash with its folder still takes a new version, as the service does.
          if (!file || !f || (f.trashed && !f.binnedWithFolder)) throw new Error('not found');
          // As the native command does: only the expected version is replaced.
          if (expect.updatedAt !== f.updatedAt || (expect.size !== undefined && expect.size !== f.content.length)) {
            this.log.push({ op: 'refused', id: fileId, path: rel, updatedAt: f.updatedAt });
            const refused: ReplaceOutcome = { replaced: false, updatedAt: f.updatedAt, size: f.content.length };
            this.telling.push([fileId, f.updatedAt]);
            return this.answer('replace', refused);
          }
          if (this.replacesFail) throw new Error('The account is full.');
          // The detector: the version replaced must be one this client fetched or wrote.
          // (A version of content this client had, under a new stamp, is no loss: a rename stamps the file anew.)
          if (!this.seen.has(`${fileId}@${f.updatedAt}`) && !this.seenContent.has(`${fileId}:${f.content}`)) {
            this.violations.push(`replaced ${fileId}@${f.updatedAt} unseen, from ${rel}`);
          }
          f.versions.push(f.content);
          f.content = file.content;
          this.touch(f);
          const version = `${fileId}@${f.updatedAt}`;
          this.ownWrites.set(version, rel);
          this.ownWriteAt.set(version, this.folderMoves);
          this.syncedAt.set(rel, fileId);
          // (Bytes saved after the last scan are a version the engine never saw: it cannot tell which it sent.)
          this.wrote(rel, { file, version, run: this.runs, known: this.scanned.has(file) });
          this.seen.add(version);
          this.seenContent.add(`${fileId}:${f.content}`);
          this.log.push({ op: 'replace', id: fileId, path: rel });
          const replaced: ReplaceOutcome = { replaced: true, updatedAt: f.updatedAt, size: f.content.length, sentSize: file.content.length, sentMtime: file.mtime };
          const sent = this.identityOf(file);
          if (sent.ino !== undefined) Object.assign(replaced, { sentMtimeNs: sent.mtimeNs, sentDev: sent.dev, sentIno: sent.ino });
          this.telling.push([fileId, f.updatedAt]);
          return this.answer('replace', replaced);
        },
      },
      account: {
        fetchChanges: async (cursor, limit) => {
          this.enter('feed');
          this.log.push({ op: 'feed' });
          this.noteDirs();
          const since = cursor === null ? 0 : Number(cursor);
          const changes = this.feed.slice(since, since + limit);
          const end = since + changes.length;
          const page: ChangesPage = { changes, nextCursor: String(end), hasMore: end < this.feed.length };
          for (const change of changes) {
            if (change && typeof change === 'object' && change.type !== 'folder' && change.op !== 'delete') this.telling.push([change.id, change.updatedAt ?? '']);
          }
          return this.answer('feed', page);
        },
        trashFile: async (fileId) => {
          this.enter('delete');
          const f = this.files.get(fileId);
          if (!f) throw new Error('Could not delete.');
          this.log.push({ op: 'delete', id: fileId });
          if (!f.trashed) this.deleteFile(fileId);
          this.answer('delete', undefined);
        },
      },
      storage: this.storage,
      now: () => this.clock * 1000,
    };
    if (this.turnEvery > 0) {
      // Turns of the page after every few steps of the engine's own work, whatever time they take.
      let steps = 0;
      ports.slicer = () =>
        new Slicer(
          () => (steps += 1) * (8 / this.turnEvery),
          async () => {
            await Promise.resolve();
            if (!this.dead) this.onTurn?.();
          },
        );
    }
    return ports;
  }

  /**
   * The detectors of a download's place: a file goes only into a folder it had when the feed was read
   * (or has now), never outside its folder; and a cloud copy is never of the version that the synced
   * file it is beside already holds, nor of one an earlier copy still here holds (after a reply that
   * never came, or a death).
   */
  private checkPlacement(f: AccountFile, placed: string, version: string): void {
    const dir = placed.includes('/') ? placed.slice(0, placed.lastIndexOf('/')) : '';
    const dirs = this.dirsOf.get(f.id);
    // (A cloud copy lies beside the local file it was kept for, wherever that is.)
    if (!this.isCopy(f, placed)) {
      if (dir !== this.dirOf(f) && (dirs === undefined || !dirs.has(dir))) this.violations.push(`${f.id} written outside its folder: ${placed}`);
      return;
    }
    // The file a cloud copy is beside: its name without the copy's tag.
    const beside = this.besideOf(placed);
    // (Only versions the engine could know: one the account changed to mid-run it cannot tell from another.)
    const known = this.knownVersion(f);
    const there = this.placedAt.get(beside);
    if (known && there !== undefined && there.known && this.unanswered(there) && this.sameMount(there) && there.version === version && this.local.get(beside) === there.file) {
      this.violations.push(`a cloud copy of the version ${beside} already holds: ${placed}`);
    }
    const copy = this.copiesOf.get(version);
    const earlier = copy?.written;
    const sameFile = copy !== undefined && this.besideOf(copy.path) === beside;
    if (known && sameFile && earlier !== undefined && earlier.known && this.unanswered(earlier) && this.sameMount(earlier) && earlier.run < this.runs && this.local.get(copy.path) === earlier.file) {
      this.violations.push(`${version}, fetched beside before, fetched beside again while its copy is here: ${placed}`);
    }
  }

  /** A write whose answer never came, or made by a run that died: what the next run must find again. */
  private unanswered(w: Written): boolean {
    return w.lost === true || this.killedRuns.has(w.run);
  }

  /**
   * Whether the engine can still tell the file it wrote from another by its identity: not after a
   * remount numbered devices or inodes anew (unless it reads the new numbering through, a file paired
   * by size alone then looks changed, and its version is kept beside as for any such pair).
   */
  private sameMount(w: Written): boolean {
    return w.mounts === this.mounts;
  }

  private wrote(path: string, written: Written): void {
    written.mounts = this.mounts;
    this.placedAt.set(path, written);
    this.lastWritten = written;
  }

  /** The file a cloud copy lies beside: its name without the copy's tag. */
  private besideOf(copy: string): string {
    return copy.replace(/ \(cloud copy(?: \d+)?\)(?=(\.[^./]*)?$)/, '');
  }

  /** A download written under a cloud-copy name the account file does not have. */
  private isCopy(f: AccountFile, placed: string): boolean {
    return placed.slice(placed.lastIndexOf('/') + 1) !== f.name && / \(cloud copy(?: \d+)?\)(\.[^./]*)?$/.test(placed);
  }

  /** Where a finished download goes: its destination while that is as expected, else a free copy name. */
  private placeDownload(rel: string, expect: DestinationExpectation): string {
    const now = this.local.get(rel);
    const present = now !== undefined || this.links.has(rel);
    const matches = 'absent' in expect ? !present : !present || (now !== undefined && this.asExpected(now, expect));
    if (matches) return rel;
    for (const candidate of alternativePaths(rel, 'cloud-copy')) {
      if (!this.local.has(candidate) && !this.links.has(candidate) && !this.dirExists(candidate)) return candidate;
    }
    throw new Error('unreachable');
  }

  /** Whether a file is the one an expectation names, as the native guard checks it. */
  private asExpected(file: LocalFile, expect: { size: number; mtime: number; mtimeNs?: number; dev?: number; ino?: number }): boolean {
    if (file.content.length !== expect.size || file.mtime !== expect.mtime) return false;
    if (expect.mtimeNs === undefined || expect.dev === undefined || expect.ino === undefined) return true;
    const now = this.identityOf(file);
    const sameNanos = now.mtimeNs === 0 || expect.mtimeNs === 0 || now.mtimeNs === expect.mtimeNs;
    return sameNanos && now.dev === expect.dev && now.ino === expect.ino;
  }

  /** The local path the last download was placed at (what a user might move another file onto), and the file it placed. */
  lastPlaced: string | null = null;
  lastPlacedFile: LocalFile | null = null;

  /**
   * upload_sync and upload_to_folder as the native side answers them with detail: a folder id that
   * is gone (unknown or in the Trash) is refused before anything is created; the folders of
   * place.below are found (one listing of each parent looked in) or made below it.
   */
  private upload(absPath: string, place: UploadPlace, name: string): UploadReceipt {
    const rel = this.relOf(absPath, 'upload');
    this.enter('upload', rel);
    if (this.untouchable(rel) || this.hidden(rel)) this.violations.push(`sent up a file sync must leave alone: ${rel}`);
    const file = this.local.get(rel);
    if (!file) throw new Error('no such file');
    // The detector of a second file: the account already holds this file, made from it by this client.
    const before = this.madeFrom.get(rel);
    const made = before === undefined ? undefined : this.files.get(before.id);
    if (before && made && this.unanswered(before.written) && before.written.file === file && !made.trashed && made.content === file.content && this.accountPath(made) === rel) {
      this.violations.push(`a second account file made from ${rel}`);
    }
    if (`${place.relDir === '' ? '' : `${place.relDir}/`}${name}` !== rel) this.violations.push(`sent ${rel} up as another path: ${place.relDir}/${name}`);
    if (place.folderId === null && place.below !== place.relDir) this.violations.push(`${rel} sent below the top by a part of its path: ${place.below}`);
    // As the native commands answer a folder the service no longer holds: refused, nothing made.
    if (place.folderId !== null && !this.liveFolder(place.folderId)) throw FOLDER_GONE;
    const folders = this.ensureFolders(place.folderId, place.below);
    const parentId = folders.length > 0 ? (folders[folders.length - 1] as string) : place.folderId;
    const id = this.addFile(name, file.content, parentId);
    const version = `${id}@${(this.files.get(id) as AccountFile).updatedAt}`;
    this.ownWrites.set(version, rel);
    this.ownWriteAt.set(version, this.folderMoves);
    this.syncedAt.set(rel, id);
    this.wrote(rel, { file, version, run: this.runs, known: true });
    this.madeFrom.set(rel, { id, written: this.lastWritten as Written });
    this.seen.add(version);
    this.seenContent.add(`${id}:${file.content}`);
    this.log.push({ op: 'upload', id, path: rel });
    return { id, size: file.content.length, mtime: file.mtime, ...this.identityOf(file), folderId: parentId, folders };
  }

  /** Finds or makes the account folders along relDir below parent, as upload_sync does; answers their ids. */
  private ensureFolders(top: string | null, relDir: string): string[] {
    const ids: string[] = [];
    let parent = top;
    if (relDir === '') return ids;
    for (const name of relDir.split('/')) {
      this.log.push({ op: 'list', id: parent ?? '' });
      let found: string | null = null;
      for (const [id, folder] of this.folders) {
        if (folder.parentId === parent && folder.name === name && folder.trashed === undefined) {
          found = id;
          break;
        }
      }
      parent = found ?? this.addFolder(name, parent);
      ids.push(parent);
    }
    return ids;
  }

  /** The folder listings upload_sync made since a mark of the log. */
  listingsSince(mark: number): number {
    return this.log.slice(mark).filter((c) => c.op === 'list').length;
  }
}
