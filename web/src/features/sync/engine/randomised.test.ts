// Seeded randomised runs: edits, renames, moves and deletions on both sides, names that cross (files
// and folders swapped, files of equal size and time among them, a file renamed onto a deleted one's
// name, on either side), saves that keep the size within the second (in place or a new file renamed
// over the old), a file moved onto one just downloaded, reboots and remounts that number devices or
// inodes anew, on file systems that keep nanoseconds and inodes, whole seconds only, or no identity
// at all, changes on both sides in the middle of a run (also of a file while it downloads), failed
// transfers, replaces that
// keep failing (a full account), Cancel, sign-out and Stop syncing at any call of a run, runs taken
// over by newer ones and stores that do not fit, interleaved with sync runs. The adversary's runs add
// links and files named like unfinished downloads, long names, names the account cannot hold (a
// backslash, bytes that are not UTF-8) or this computer cannot (over 255 bytes), files on one side
// where the other has a folder, folders that cannot be read, edits on both sides with new choices of
// what syncs, another account's runs on the folder, and account changes between the feed read and a
// transfer. After every run no version of any file may be lost, no account version may have been
// replaced without this client having had it (the world's detector), nothing may be written outside
// the root or onto a file sync must leave alone, nothing may be transferred or stored after Stop
// syncing, and no account version may be fetched beside twice; once the adversary's states are
// resolved as a user would, two quiet runs leave both sides holding the same files, and a further run
// moves nothing. Further modes lose the reply (not the call) of any port call, trash account folders
// (and make them again) as uploads and replaces go into them, save a new selection (or Stop syncing,
// or Cancel) at the engine's own turns of the page, and kill the program at any call or store (the
// next run starts afresh from the storage as it stood): after a lost reply or a death no second file
// is made from one local file, no cloud copy is fetched of a version the folder holds or a copy
// still here holds, and no file is written outside its folder (the world's detectors).
// A failure names its seed: KWD_SYNC_SEEDS=<seed> replays it (KWD_SYNC_TRACE=1 prints what happened,
// KWD_SYNC_DEBUG=1 the stored state before each run too); KWD_SYNC_SEED_COUNT=<n> runs n seeds per mode.
import { describe, it } from 'vitest';
import { requestSyncStop } from './control';
import { MemoryWorld, type FileTimes, type LocalFile, type LoggedCall, type WorldOp } from './memoryWorld';
import { readJournal } from './journal';
import { isSelected } from './paths';
import { runFolderSync } from './run';
import { clearSyncState, loadSyncState } from './state';
import { STORAGE_KEYS } from '../../../native/localStore';
import type { SyncProgress, SyncSelection } from './types';

function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const SEEDS = process.env.KWD_SYNC_SEEDS
  ? process.env.KWD_SYNC_SEEDS.split(',').map(Number)
  : Array.from({ length: Number(process.env.KWD_SYNC_SEED_COUNT ?? 500) }, (_, i) => 1000 + i);
const STEPS = 25;
/** Each mode's time limit grows with its seeds (a run of thousands is a deliberate, longer one). */
const TIMEOUT_MS = 20_000 + SEEDS.length * 150;

interface TrialKind {
  onlyChosen?: boolean;
  tightStores?: boolean;
  newSelections?: boolean;
  adversary?: boolean;
  fullAccount?: boolean;
  /** Replies of any call lost after it took effect. */
  lostReplies?: boolean;
  /** Account folders trashed (and made again) as uploads and replaces go into them. */
  folderChurn?: boolean;
  /** A new choice of what syncs (or Stop syncing, or Cancel) at the engine's own turns of the page. */
  turns?: boolean;
  /** The program killed at a random call or store. */
  kills?: boolean;
  /** What the folder's file system keeps beside size and whole-second time (default: everything). */
  times?: FileTimes;
}

const SYNC_KEYS = [STORAGE_KEYS.syncNodes, STORAGE_KEYS.syncFolders, STORAGE_KEYS.syncCursor, STORAGE_KEYS.syncParked, STORAGE_KEYS.syncJournal];

/** A name of about `bytes` bytes of UTF-8 (two-byte characters, then one-byte padding), with an extension. */
function longName(bytes: number, tag: string): string {
  const ext = '.txt';
  const room = bytes - ext.length - tag.length;
  return `${tag}${'é'.repeat(Math.floor(room / 2))}${'x'.repeat(room % 2)}${ext}`;
}

class Trial {
  readonly world = new MemoryWorld();
  private readonly rng: () => number;
  private counter = 0;
  private step = 0;
  private readonly folderIds: string[] = [];
  private onlyChosen: boolean;
  private readonly tightStores: boolean;
  private readonly newSelections: boolean;
  private readonly adversary: boolean;
  private readonly fullAccount: boolean;
  private readonly kind: TrialKind;

  private selection: SyncSelection = { mode: 'all' };
  /** "id@updatedAt" of every account version fetched beside as a copy since the state was last cleared → the copy's content. */
  private readonly keptBeside = new Map<string, { path: string; file: LocalFile }>();

  constructor(
    readonly seed: number,
    kind: TrialKind = {},
  ) {
    this.rng = mulberry32(seed);
    this.world.rng = this.rng;
    this.onlyChosen = kind.onlyChosen ?? false;
    this.tightStores = kind.tightStores ?? false;
    this.newSelections = kind.newSelections ?? false;
    this.adversary = kind.adversary ?? false;
    this.fullAccount = kind.fullAccount ?? false;
    this.kind = kind;
    this.world.times = kind.times ?? 'full';
    if (process.env.KWD_SYNC_TRACE) this.traceWorld();
  }

  /** The test's account folders that are not in the Trash. */
  private liveFolders(): string[] {
    return this.folderIds.filter((id) => this.world.liveFolder(id));
  }

  private pick<T>(items: readonly T[]): T | undefined {
    return items.length === 0 ? undefined : items[Math.floor(this.rng() * items.length)];
  }

  /** Unique content of a random length (some lengths repeat, so equal sizes happen). */
  private content(): string {
    this.counter += 1;
    const body = `s${this.seed}c${this.counter}`;
    return body.padEnd(8 + Math.floor(this.rng() * 6), '.');
  }

  private name(): string {
    this.counter += 1;
    return `n${this.counter}.txt`;
  }

  /** With KWD_SYNC_TRACE set: every change of either side and every call of a run, in order, printed on a failure. */
  private readonly trace: string[] = [];

  private traceWorld(): void {
    const w = this.world as unknown as Record<string, (...args: unknown[]) => unknown>;
    for (const method of ['write', 'remove', 'rename', 'addFile', 'editFile', 'renameFile', 'deleteFile', 'addFolder', 'moveFolder', 'trashFolder']) {
      const original = w[method] as (...args: unknown[]) => unknown;
      w[method] = (...args: unknown[]) => {
        const result = original.apply(this.world, args);
        this.trace.push(`  ${method}(${args.map((a) => JSON.stringify(a)).join(', ')}) -> ${JSON.stringify(result)}`);
        return result;
      };
    }
    const log = this.world.log;
    const push = log.push.bind(log);
    log.push = (...calls) => {
      for (const c of calls) if (c.op !== 'list') this.trace.push(`    ${c.op} ${c.path ?? ''} ${c.id ?? ''} ${c.updatedAt ?? ''}`);
      return push(...calls);
    };
  }

  fail(message: string): never {
    if (process.env.KWD_SYNC_TRACE) console.log(this.trace.join('\n'));
    throw new Error(`seed ${this.seed}, step ${this.step}: ${message} (replay with KWD_SYNC_SEEDS=${this.seed})`);
  }

  setUp(): void {
    const a = this.world.addFolder('A');
    const b = this.world.addFolder('B', a);
    const c = this.world.addFolder('C');
    this.folderIds.push(a, b, c);
    if (this.onlyChosen) this.selection = { mode: 'items', folderIds: [a], fileIds: [] };
    this.world.storage.set(STORAGE_KEYS.syncOwner, JSON.stringify({ root: this.world.root, account: 'acct' }));
    for (let i = 0; i < 4; i += 1) this.world.addFile(this.name(), this.content(), this.pick([null, a, b, c]) ?? null);
    for (let i = 0; i < 3; i += 1) this.world.write(`${this.pick(['', 'A/', 'L/'])}${this.name()}`, this.content());
  }

  /**
   * A change of the user's. Without identities (a file system that keeps none), names cross only
   * between runs: a file swapped in over one that was just downloaded, of the same size and an older
   * time, cannot be told from the download by a scan.
   */
  private localAction(crossing = true): void {
    const w = this.world;
    const paths = [...w.localTree().keys()];
    const roll = this.rng();
    const path = this.pick(paths);
    if (roll < 0.1) {
      if (crossing || w.times !== 'none') this.localCrossing();
    } else if (roll < 0.25 || path === undefined) {
      w.write(`${this.pick(['', 'A/', 'A/B/', 'C/', 'L/', 'L/M/'])}${this.name()}`, this.content());
    } else if (roll < 0.3) {
      this.twins();
    } else if (roll < 0.5) {
      w.write(path, this.content());
    } else if (roll < 0.6) {
      this.sameSizeSave(path);
    } else if (roll < 0.75) {
      if (paths.length > 1) w.remove(path);
    } else {
      w.rename(path, `${this.pick(['', 'A/', 'C/', 'L/'])}${this.name()}`);
    }
  }

  private accountAction(): void {
    const w = this.world;
    const live = [...w.files.values()].filter((f) => !f.trashed);
    const file = this.pick(live);
    const roll = this.rng();
    if (roll < 0.1) {
      this.accountCrossing();
    } else if (roll < 0.3 || file === undefined) {
      w.addFile(this.name(), this.content(), this.pick([null, ...this.liveFolders()]) ?? null);
    } else if (roll < 0.6) {
      w.editFile(file.id, this.content());
    } else if (roll < 0.7) {
      // An edit that keeps the size.
      w.editFile(file.id, `${this.content()}`.slice(0, file.content.length).padEnd(file.content.length, '~'));
    } else if (roll < 0.8) {
      w.deleteFile(file.id);
    } else if (roll < 0.9) {
      w.renameFile(file.id, this.name());
    } else {
      w.renameFile(file.id, file.name, this.pick([null, ...this.liveFolders()]) ?? null);
    }
  }

  /**
   * A save that keeps the size, within the second of the file's last save: in place, or a new file
   * renamed over the old one. Where the file system keeps no identity neither can be told from the
   * file as it was, and where it keeps whole seconds only an edit in place cannot: such a save is
   * left out there (the limits the README states).
   */
  private sameSizeSave(path: string): void {
    const w = this.world;
    const old = w.local.get(path);
    if (!old || w.times === 'none' || this.recordedWithout(path)) return;
    const atomic = w.times === 'seconds' || this.rng() < 0.5;
    const content = `${this.content()}`.slice(0, old.content.length).padEnd(old.content.length, '~');
    this.trace.push(`  same-size save ${atomic ? 'atomic' : 'in place'} ${path}`);
    w.write(path, content, false, { sameSecond: true, atomic });
  }

  /**
   * Whether the file at path is recorded without an identity (before they were kept, or after a
   * remount lost the inode numbers): a save that keeps its size and second is not seen until it is
   * next recorded.
   */
  private recordedWithout(path: string): boolean {
    const owner = { account: 'acct', root: this.world.root };
    // The journal's record of a path, when it has one, is the one the next run takes.
    const journal = readJournal(this.world.storage, owner);
    if (journal.downloads.has(path)) return true;
    const node = journal.states.has(path) ? journal.states.get(path) : loadSyncState(this.world.storage, owner).nodes.get(path);
    return node != null && node.ino === undefined;
  }

  /** Whether a local file differs from its record (the journal's, else the stored one) by its inode alone. */
  private inodeOnlyChange(): boolean {
    const owner = { account: 'acct', root: this.world.root };
    const journal = readJournal(this.world.storage, owner);
    const recorded = loadSyncState(this.world.storage, owner).nodes;
    for (const [path, file] of this.world.local) {
      const node = journal.states.has(path) ? journal.states.get(path) : recorded.get(path);
      if (node == null || node.ino === undefined || node.size !== file.content.length || node.mtime !== file.mtime) continue;
      if (node.mtimeNs === file.mtimeNs && node.ino !== file.ino) return true;
    }
    return false;
  }

  /** Two new files of one size in one second (to the nanosecond now and then, as an archive leaves them): a pair a swap may cross. */
  private twins(): void {
    const w = this.world;
    const dir = this.pick(['', 'A/', 'C/', 'L/']) as string;
    const first = `${dir}${this.name()}`;
    const second = `${dir}${this.name()}`;
    const a = this.content();
    if (!w.write(first, a) || !w.write(second, `${this.content()}`.slice(0, a.length).padEnd(a.length, '='))) return;
    const fa = w.local.get(first);
    const fb = w.local.get(second);
    if (fa && fb && this.rng() < 0.5) fb.mtimeNs = fa.mtimeNs;
  }

  // ----- names that cross

  /**
   * Two local files swap names (through a third), or a folder takes a new name. Without identities,
   * files of equal size and time that swap cannot be told apart by a scan: such a pair is left as it
   * is there.
   */
  private localCrossing(): void {
    const w = this.world;
    const paths = [...w.localTree().keys()];
    const roll = this.rng();
    if (roll < 0.6) {
      const a = this.pick(paths);
      const b = this.pick(paths);
      const fa = a === undefined ? undefined : w.local.get(a);
      const fb = b === undefined ? undefined : w.local.get(b);
      if (a === undefined || b === undefined || a === b || !fa || !fb) return;
      // A file that takes the place of one of the same size and time (or of what was recorded
      // there, or of a download whose record waits in the journal: of its size, no later than it)
      // cannot be told from it by a scan that sees no identity: such a swap is left out.
      const owner = { account: 'acct', root: w.root };
      const recorded = loadSyncState(w.storage, owner).nodes;
      const journal = readJournal(w.storage, owner);
      const alike = (f: { content: string; mtime: number }, at: string) => {
        const node = journal.states.has(at) ? journal.states.get(at) : recorded.get(at);
        const download = journal.downloads.get(at);
        if (download !== undefined) return download[0].size === f.content.length && f.mtime <= download[1];
        return node != null && node.size === f.content.length && node.mtime === f.mtime && (w.times === 'none' || node.ino === undefined);
      };
      if ((w.times === 'none' && fa.content.length === fb.content.length && fa.mtime === fb.mtime) || alike(fa, b) || alike(fb, a)) return;
      this.trace.push(`  swap here ${a} <-> ${b}`);
      w.remove(a);
      w.remove(b);
      w.local.set(b, fa);
      w.local.set(a, fb);
      return;
    }
    // A folder renamed (or moved into another): every file below it moves.
    const folders = [...new Set(paths.filter((p) => p.includes('/')).map((p) => p.slice(0, p.lastIndexOf('/'))))];
    const from = this.pick(folders);
    if (from === undefined) return;
    const to = `${this.pick(['', 'A/', 'C/', 'L/']) as string}F${(this.counter += 1)}`;
    if (to.startsWith(`${from}/`) || !w.canHoldFolder(to)) return;
    for (const path of paths) if (path.startsWith(`${from}/`)) w.rename(path, `${to}/${path.slice(from.length + 1)}`);
  }

  /** In the account: two files swap names, a file takes a deleted one's name, or a folder gets a new name or parent. */
  private accountCrossing(): void {
    const w = this.world;
    const live = [...w.files.values()].filter((f) => !f.trashed);
    const a = this.pick(live);
    const b = this.pick(live);
    const roll = this.rng();
    if (roll < 0.4) {
      if (!a || !b || a === b) return;
      const [nameA, parentA, nameB, parentB] = [a.name, a.parentId, b.name, b.parentId];
      w.renameFile(a.id, `tmp-${this.name()}`);
      w.renameFile(b.id, nameA, parentA);
      w.renameFile(a.id, nameB, parentB);
    } else if (roll < 0.6) {
      if (!a || !b || a === b) return;
      w.deleteFile(b.id);
      w.renameFile(a.id, b.name, b.parentId);
    } else if (roll < 0.8) {
      // Two folders swap names.
      const x = this.pick(this.liveFolders());
      const y = this.pick(this.liveFolders());
      if (x === undefined || y === undefined) return;
      const fx = w.folders.get(x);
      const fy = w.folders.get(y);
      if (x === y || !fx || !fy || fx.parentId !== fy.parentId) {
        w.moveFolder(x, w.folders.get(x)?.parentId ?? null, `D${(this.counter += 1)}`);
        return;
      }
      const [nameX, nameY] = [fx.name, fy.name];
      w.moveFolder(x, fx.parentId, `tmp-${(this.counter += 1)}`);
      w.moveFolder(y, fy.parentId, nameX);
      w.moveFolder(x, fx.parentId, nameY);
    } else {
      // A folder into another (never into itself or below), or back to the top.
      const x = this.pick(this.liveFolders());
      const to = this.pick([null, ...this.liveFolders()]) ?? null;
      if (x === undefined) return;
      for (let up = to; up !== null; up = w.folders.get(up)?.parentId ?? null) if (up === x) return;
      w.moveFolder(x, to);
    }
  }

  // ----- the adversary's moves

  private dir(): string {
    return this.pick(['', 'A/', 'A/B/', 'C/', 'L/']) as string;
  }

  private adversaryLocalAction(): void {
    const w = this.world;
    const paths = [...w.localTree().keys()];
    const roll = this.rng();
    if (roll < 0.12) {
      // A link (to a file elsewhere) at an unfinished-download name or at an account file's path.
      const file = this.pick([...w.accountTree().keys()]);
      w.links.add(file !== undefined && this.rng() < 0.5 ? `${file}.kxpart` : `${this.dir()}${this.name()}.kxpart`);
    } else if (roll < 0.22) {
      const file = this.pick([...w.accountTree().keys()]);
      w.write(file !== undefined && this.rng() < 0.5 ? `${file}.kxpart` : `${this.dir()}${this.name()}.kxpart`, this.content());
    } else if (roll < 0.35) {
      w.write(`${this.dir()}${longName(240 + Math.floor(this.rng() * 16), this.name())}`, this.content());
    } else if (roll < 0.45) {
      // A backslash, or a byte that is not UTF-8 (shown with U+FFFD): the scan marks both.
      w.write(`${this.dir()}${this.rng() < 0.5 ? 'back\\' : 'bad\uFFFD'}${this.name()}`, this.content(), true);
    } else if (roll < 0.55) {
      // A file where the account has a folder.
      w.write(this.pick(['C', 'A/B', 'L']) as string, this.content());
    } else if (roll < 0.65) {
      // A synced file replaced by a folder of the same name.
      const path = this.pick(paths);
      if (path !== undefined) {
        w.remove(path);
        w.write(`${path}/${this.name()}`, this.content());
      }
    } else if (roll < 0.72) {
      const dir = this.pick(['A', 'A/B', 'C', 'L']) as string;
      if (w.unreadable.has(dir)) w.unreadable.delete(dir);
      else if (w.canHoldFolder(dir)) w.unreadable.add(dir);
    } else if (roll < 0.8) {
      const link = this.pick([...w.links]);
      if (link !== undefined) w.links.delete(link);
    } else {
      this.localAction();
    }
  }

  private adversaryAccountAction(): void {
    const w = this.world;
    const live = [...w.files.values()].filter((f) => !f.trashed);
    const file = this.pick(live);
    const roll = this.rng();
    const parent = this.pick([null, ...this.liveFolders()]) ?? null;
    if (roll < 0.15) {
      w.addFile(longName(240 + Math.floor(this.rng() * 18), this.name()), this.content(), parent);
    } else if (roll < 0.25) {
      w.addFile(`back\\${this.name()}`, this.content(), parent);
    } else if (roll < 0.35) {
      // A folder where this computer has a file.
      const local = this.pick([...w.localTree().keys()].filter((p) => !p.includes('/')));
      if (local !== undefined) w.addFile(this.name(), this.content(), w.addFolder(local));
    } else if (roll < 0.5 && file !== undefined) {
      // Edited on both sides.
      const path = w.accountPath(file);
      if (w.localTree().has(path)) w.write(path, this.content());
      w.editFile(file.id, this.content());
    } else {
      this.accountAction();
    }
  }

  /** Another account's run on the folder: it must change nothing at all. */
  private async intruderRun(): Promise<void> {
    const mark = this.world.log.length;
    const stored = new Map(this.world.storage.values);
    const reports: SyncProgress[] = [];
    await runFolderSync('tok-2', this.world.root, (p) => reports.push(p), { selection: { mode: 'all' }, account: 'intruder', ports: this.world.ports() });
    this.world.tick();
    if (this.world.log.length !== mark) this.fail(`another account's run acted: ${JSON.stringify(this.world.log.slice(mark))}`);
    if (JSON.stringify([...this.world.storage.values]) !== JSON.stringify([...stored])) this.fail("another account's run changed the stored state");
    if (reports[reports.length - 1]?.state !== 'error') this.fail("another account's run did not say why it did nothing");
  }

  /** Mid-run account changes: the file a download or replace is about to move changes in the account first. */
  private meddle(op: string, id: string | undefined): void {
    if (id === undefined || (op !== 'download' && op !== 'replace') || this.rng() >= 0.25) return;
    const f = this.world.files.get(id);
    if (!f || f.trashed) return;
    const roll = this.rng();
    if (roll < 0.6) this.world.editFile(id, this.content());
    else if (roll < 0.8) this.world.renameFile(id, this.name());
    else this.world.deleteFile(id);
  }

  /** What a user does about what sync reported: renames, removes links, makes folders readable. */
  private resolve(): void {
    const w = this.world;
    w.links.clear();
    w.unreadable.clear();
    for (const [path, file] of [...w.local]) {
      if (!file.badName) continue;
      w.remove(path);
      const cut = path.lastIndexOf('/');
      w.write(`${path.slice(0, cut + 1)}renamed-${this.name()}`, file.content);
    }
    for (const f of w.files.values()) {
      if (f.trashed) continue;
      if (f.name.includes('\\') || new TextEncoder().encode(f.name).length > 255) w.renameFile(f.id, `renamed-${this.name()}`);
    }
    // A folder and a file of one name side by side in the account cannot both be here: the folder is renamed.
    for (let again = true; again; ) {
      again = false;
      const filePaths = new Set([...w.accountTree().keys()]);
      for (const [id, folder] of w.folders) {
        if (!filePaths.has(w.accountPath(folder))) continue;
        w.moveFolder(id, folder.parentId, `folder-${this.name()}`);
        again = true;
      }
    }
    // Clashes: the local side gives way, where the account has the file and where sync keeps it here
    // (a file sharing its account path with another is kept under a numbered name).
    const recorded = [...loadSyncState(w.storage, { account: 'acct', root: w.root }).nodes.keys()];
    const livePaths = [...w.files.values()].filter((f) => !f.trashed).map((f) => w.accountPath(f));
    for (const path of [...livePaths, ...recorded]) {
      const segments = path.split('/');
      for (let i = 1; i < segments.length; i += 1) {
        const prefix = segments.slice(0, i).join('/');
        if (w.local.has(prefix)) w.rename(prefix, `${prefix.slice(0, prefix.lastIndexOf('/') + 1)}mine-${this.name()}`);
      }
      if (w.dirExists(path)) {
        const mine = `${path.slice(0, path.lastIndexOf('/') + 1)}mine-${this.name()}`;
        for (const local of [...w.local.keys()]) if (local.startsWith(`${path}/`)) w.rename(local, `${mine}/${local.slice(path.length + 1)}`);
      }
    }
    if (this.selection.mode !== 'all') {
      this.selection = { mode: 'all' };
      this.onlyChosen = false;
      clearSyncState('selection', w.storage);
    }
  }

  /** Files that ever shared an account path with another at a run's start: kept under two names. */
  private readonly shared = new Set<string>();

  /** The stored state as the next run finds it, into the trace. */
  private traceStored(): void {
    const stored = loadSyncState(this.world.storage, { account: 'acct', root: this.world.root });
    this.trace.push(`  records ${JSON.stringify([...stored.nodes])}`);
    this.trace.push(`  journal ${this.world.storage.get(STORAGE_KEYS.syncJournal)}`);
    this.trace.push(`  folders ${JSON.stringify([...stored.folders])} cursor ${stored.cursor}`);
  }

  /** One run; it must report, unless Stop syncing came (may come: quiet) before its first report. */
  private async run(quiet = false): Promise<void> {
    this.trace.push(`run (step ${this.step}, ${JSON.stringify(this.selection)})`);
    if (process.env.KWD_SYNC_DEBUG) this.traceStored();
    const holders = new Map<string, string[]>();
    for (const f of this.world.files.values()) {
      if (f.trashed) continue;
      const path = this.world.accountPath(f);
      holders.set(path, [...(holders.get(path) ?? []), f.id]);
    }
    for (const ids of holders.values()) if (ids.length > 1) for (const id of ids) this.shared.add(id);
    const reports: SyncProgress[] = [];
    this.world.beginRun();
    await runFolderSync('tok', this.world.root, (p) => reports.push(p), {
      selection: this.selection,
      account: 'acct',
      ports: this.world.ports(),
    });
    this.world.tick();
    const end = reports[reports.length - 1];
    this.trace.push(`  -> ${end?.state} ${end?.message ?? ''}`);
    if (end === undefined && !quiet) this.fail('a run reported nothing');
  }

  private checkNothingLost(before: Set<string>): void {
    if (this.world.violations.length > 0) this.fail(this.world.violations.join('; '));
    const now = this.world.everywhere();
    for (const content of before) if (!now.has(content)) this.fail(`the version "${content}" was lost`);
  }

  /**
   * One run with what may happen during it: Cancel or a sign-out, a new choice of what syncs that
   * starts another run (and perhaps Stop syncing while that one waits), Stop syncing, or a change on
   * either side; and stores that stop fitting, a full account, failing transfers.
   */
  private async step_(): Promise<void> {
    const w = this.world;
    const userTemps = w.userTemps();
    w.failRate = this.rng() < 0.3 ? 0.2 : 0;
    w.replacesFail = this.fullAccount && this.rng() < 0.6;
    const before = w.current();
    const hooks: ((op: WorldOp, path?: string, id?: string) => void)[] = [];
    const at = (n: number, act: (op: WorldOp, path?: string, id?: string) => void) => {
      let calls = 0;
      hooks.push((op, path, id) => void (++calls === n && act(op, path, id)));
    };
    const callAt = () => 1 + Math.floor(this.rng() * 10);
    let overlapping: Promise<void> | null = null;
    let stoppedAt = -1;
    // The user's acts clear stored state themselves: a death planned at the engine's stores is not theirs.
    const clear = (scope: 'root' | 'selection') => {
      const hook = w.storage.onWrite;
      w.storage.onWrite = null;
      clearSyncState(scope, w.storage);
      w.storage.onWrite = hook;
    };
    const stopSyncing = () => {
      if (w.dead) return; // a dead program takes no input
      this.trace.push('  Stop syncing');
      clear('root');
      stoppedAt = w.log.length;
    };
    const turnPlanned = this.faultsOfThisRun(hooks, () => {
      // A new choice of what syncs at the page's turn, as the user saves it: a run starts for it.
      if (overlapping !== null) return;
      this.trace.push('  a new selection at a turn starts another run');
      this.onlyChosen = !this.onlyChosen;
      this.selection = this.onlyChosen ? { mode: 'items', folderIds: [this.folderIds[0] as string], fileIds: [] } : { mode: 'all' };
      clear('selection');
      w.beginRun();
      overlapping = runFolderSync('tok', w.root, () => undefined, { selection: this.selection, account: 'acct', ports: w.ports() });
    }, stopSyncing);
    // One act of the user's a run: at a call, or at one of the page's turns.
    const roll = turnPlanned ? 1 : this.rng();
    if (roll < 0.12) {
      // Cancel, or a sign-out (which cancels the run of the account signing out).
      at(callAt(), () => {
        this.trace.push('  Cancel');
        requestSyncStop();
      });
    } else if (roll < 0.24) {
      // A new choice saved in the middle of the run starts another run, which takes over (it
      // waits for this one to end); now and then Stop syncing comes while it waits.
      const stopLater = this.rng() < 0.3 ? callAt() : 0;
      at(callAt(), () => {
        this.trace.push('  a new selection starts another run');
        clear('selection');
        w.beginRun();
        overlapping = runFolderSync('tok', w.root, () => undefined, { selection: this.selection, account: 'acct', ports: w.ports() });
        if (stopLater > 0) at(stopLater, stopSyncing);
      });
    } else if (roll < 0.36) {
      at(callAt(), stopSyncing);
    } else if (roll < 0.6) {
      at(callAt(), (op, target) => this.changeDuringRun(before, op, target));
    }
    w.lastPlaced = null;
    if (w.times !== 'none' && this.rng() < 0.25) {
      // A file moved onto one this run just downloaded, before the run looks at the folder again.
      let moved = false;
      hooks.push((op) => {
        if (moved || w.lastPlaced === null || (op !== 'scan' && op !== 'download')) return;
        moved = true;
        this.moveOntoDownload(before, w.lastPlaced);
      });
    }
    if ((this.newSelections || this.adversary) && this.rng() < 0.15) {
      // A new choice of what syncs, saved between runs: the feed is read again from its start.
      this.onlyChosen = !this.onlyChosen;
      this.selection = this.onlyChosen ? { mode: 'items', folderIds: [this.folderIds[0] as string], fileIds: [] } : { mode: 'all' };
      clearSyncState('selection', w.storage);
    }
    // Now and then the stored state stops fitting half-way through a run, as a full disk or a
    // sudden end would leave it: what was done but not recorded must be found again.
    const tight = this.tightStores && this.rng() < 0.1;
    if (tight) w.storage.quota = w.storage.used() + Math.floor(this.rng() * 40);
    w.onCall = (op, path, id) => {
      for (const hook of [...hooks]) if (!w.dead) hook(op, path, id);
      if (this.adversary) this.meddle(op, id);
    };
    const writesBefore = new Set(w.ownWrites.keys());
    const mark = w.log.length;
    const hereBefore = new Map(w.local);
    await this.run(this.kind.turns === true);
    if (overlapping !== null) {
      await overlapping;
      w.tick();
    }
    w.onCall = null;
    w.onTurn = null;
    w.turnEvery = 0;
    w.loseRate = 0;
    w.storage.onWrite = null;
    if (w.dead) this.trace.push('  (the program died; it starts again)');
    w.revive();
    if (tight) {
      // Writes whose records could not be stored are not known as own any more (as after a crash).
      for (const key of [...w.ownWrites.keys()]) if (!writesBefore.has(key)) w.ownWrites.delete(key);
    }
    w.storage.quota = 5 * 1024 * 1024;
    w.whileDownloading = null;
    w.replacesFail = false;
    this.checkNothingLost(before);
    for (const [path, content] of userTemps) {
      if (w.local.get(path)?.content !== content) this.fail(`the user's file ${path} was changed or taken`);
    }
    if (stoppedAt >= 0) {
      this.checkStopped(stoppedAt);
      // Stop syncing forgets everything: the writes made before are nobody's own any more.
      w.forgetRecords();
    }
    this.checkKeptBesideOnce(mark, hereBefore, stoppedAt);
  }

  /**
   * The faults of this trial's kind for the coming run: replies lost, account folders trashed (and
   * made again) as files go into them, a new selection, Stop syncing or Cancel at one of the page's
   * turns, the program's death at a call (before it takes effect, or before its answer) or a store.
   * Answers whether an act at a turn is planned (then no act comes at a call).
   */
  private faultsOfThisRun(
    hooks: ((op: WorldOp, path?: string, id?: string) => void)[],
    newSelection: () => void,
    stopSyncing: () => void,
  ): boolean {
    const w = this.world;
    const kind = this.kind;
    if (kind.lostReplies) w.loseRate = this.rng() < 0.6 ? 0.25 : 0;
    if (kind.folderChurn) {
      hooks.push((op, path, id) => {
        if ((op === 'upload' || op === 'replace') && this.rng() < 0.3) this.churnFolder(op, path, id);
      });
    }
    const turnPlanned = kind.turns === true && this.rng() < 0.6;
    if (turnPlanned) {
      w.turnEvery = 1 + Math.floor(this.rng() * 6);
      const turnAt = 1 + Math.floor(this.rng() * 40);
      const roll = this.rng();
      let turns = 0;
      w.onTurn = () => {
        if (++turns !== turnAt) return;
        if (roll < 0.6) {
          newSelection();
        } else if (roll < 0.8) {
          stopSyncing();
        } else {
          this.trace.push('  Cancel at a turn');
          requestSyncStop();
        }
      };
    }
    if (kind.kills && this.rng() < 0.6) {
      const killAt = 1 + Math.floor(this.rng() * 30);
      const afterCall = this.rng() < 0.5;
      let events = 0;
      const event = (what: string, call: boolean) => {
        if (++events !== killAt || w.dead) return;
        this.trace.push(`  the program dies at ${what}${call && afterCall ? ' (after it took effect)' : ''}`);
        if (call && afterCall) w.dieAfterCall = true;
        else w.kill();
      };
      hooks.push((op, path) => event(`${op} ${path ?? ''}`, true));
      w.storage.onWrite = (key) => event(`a store of ${key}`, false);
    }
    return turnPlanned;
  }

  /** The account folder an upload or replace is going into goes to the Trash, and now and then one of its name is made again. */
  private churnFolder(op: WorldOp, path: string | undefined, id: string | undefined): void {
    const w = this.world;
    let target: string | null = null;
    if (op === 'replace' && id !== undefined) {
      target = w.files.get(id)?.parentId ?? null;
    } else if (op === 'upload' && path !== undefined && path.includes('/')) {
      const dir = path.slice(0, path.lastIndexOf('/'));
      for (const [fid, folder] of w.folders) if (w.liveFolder(fid) && w.accountPath(folder) === dir) target = fid;
    }
    if (target === null || !w.liveFolder(target)) return;
    const folder = w.folders.get(target) as { name: string; parentId: string | null };
    this.trace.push(`  the folder ${w.accountPath(folder)} goes to the Trash`);
    w.trashFolder(target);
    if (this.rng() < 0.5 && (folder.parentId === null || w.liveFolder(folder.parentId))) {
      const again = w.addFolder(folder.name, folder.parentId);
      if (this.folderIds.includes(target)) this.folderIds.push(again);
    }
  }

  /** After Stop syncing: the call under way completes, nothing more is transferred, nothing is stored. */
  private checkStopped(stoppedAt: number): void {
    const after = this.world.transfersSince(stoppedAt);
    if (after.length > 1) this.fail(`transferred after Stop syncing: ${JSON.stringify(after)}`);
    const left = SYNC_KEYS.filter((key) => this.world.storage.get(key) !== null);
    if (left.length > 0) this.fail(`stored after Stop syncing: ${left.join(', ')}`);
  }

  /**
   * A replace refused because the account holds another version fetches that version beside at
   * most once while its copy is here, however often the replace then fails: no run piles up one more
   * cloud copy. Stop syncing forgets what was kept, and stores that did not fit may lose it.
   */
  private checkKeptBesideOnce(mark: number, here: ReadonlyMap<string, LocalFile>, stoppedAt: number): void {
    if (this.tightStores) return;
    let refused: LoggedCall | null = null;
    for (const call of this.world.log.slice(mark)) {
      if (call.op === 'scan' || call.op === 'list') continue;
      const after = refused;
      refused = call.op === 'refused' ? call : null;
      if (call.op !== 'download' || after === null || after.id !== call.id || after.updatedAt !== call.updatedAt) continue;
      const version = `${call.id}@${call.updatedAt}`;
      const first = this.keptBeside.get(version);
      if (first !== undefined && here.get(first.path) === first.file) this.fail(`the version ${version} was fetched beside twice (its first copy is still here)`);
      // The file the download wrote (one moved onto the copy later, even of that content, is the user's).
      if (call.file !== undefined) this.keptBeside.set(version, { path: call.path as string, file: call.file });
    }
    if (stoppedAt >= 0) this.keptBeside.clear();
  }

  /**
   * Moves a local file onto the path a download just placed a file at: one of the download's size
   * when there is one (an older time, or the same second), else a file that was lying elsewhere,
   * made of the download's size and an older time.
   */
  private moveOntoDownload(before: Set<string>, target: string): void {
    const w = this.world;
    const placed = w.local.get(target);
    // Only onto the download itself (a file the user saved there since is the user's).
    if (!placed || placed !== w.lastPlacedFile) return;
    const others = [...w.localTree().keys()].filter((p) => p !== target && w.local.get(p)?.content.length === placed.content.length);
    let from = this.pick(others);
    if (from === undefined) {
      from = `${this.name()}`;
      const content = this.content().slice(0, placed.content.length).padEnd(placed.content.length, '^');
      if (!w.write(from, content)) return;
      (w.local.get(from) as { mtime: number }).mtime = placed.mtime - 1 - Math.floor(this.rng() * 3);
      before.add(content);
    }
    this.trace.push(`  move ${from} onto the download ${target}`);
    w.rename(from, target);
  }

  /** The user, or another device, changes something while the run is under way. */
  private changeDuringRun(before: Set<string>, op: WorldOp, target: string | undefined): void {
    const w = this.world;
    const save = (path: string) => {
      const old = w.local.get(path)?.content;
      const fresh = this.content();
      w.tick(); // a later second than anything the run wrote so far
      // A path the folder cannot hold any more (a folder took its place meanwhile) is not saved.
      if (!w.write(path, fresh)) return;
      // The user's own overwrite is no loss; the new version must survive.
      if (old !== undefined) before.delete(old);
      before.add(fresh);
    };
    const roll = this.rng();
    if (op === 'download' && target !== undefined && roll < 0.3) {
      // Saved while the download's body is on its way.
      w.whileDownloading = (path) => {
        w.whileDownloading = null;
        save(path);
      };
    } else if (roll < 0.5) {
      const path = this.pick([...w.localTree().keys()]);
      if (path !== undefined) save(path);
    } else {
      // Any change of either side: what the user removes here is gone by the user's own hand.
      const pre = w.current();
      w.tick();
      if (roll < 0.75) this.localAction(false);
      else this.accountAction();
      const now = w.current();
      const everywhere = w.everywhere();
      for (const content of pre) if (!now.has(content) && !everywhere.has(content)) before.delete(content);
      for (const content of now) if (!pre.has(content)) before.add(content);
    }
  }

  async play(): Promise<void> {
    this.setUp();
    for (this.step = 0; this.step < STEPS; this.step += 1) {
      const actions = 1 + Math.floor(this.rng() * 3);
      for (let i = 0; i < actions; i += 1) {
        if (this.rng() < 0.5) {
          if (this.adversary) this.adversaryLocalAction();
          else this.localAction();
        } else if (this.adversary) {
          this.adversaryAccountAction();
        } else {
          this.accountAction();
        }
      }
      this.world.tick();
      if (this.world.times !== 'none' && this.rng() < 0.04) {
        // A reboot or remount: the device, or every inode, numbered anew. (With whole seconds only, a
        // save that kept the size and second just before inodes were numbered anew cannot be told
        // from the new numbering: that remount is left out there.)
        // A change that only the inode tells (twins swapped, size, second and nanoseconds alike) and that no
        // run has taken up yet cannot be told after inodes are numbered anew: that remount is left out then.
        const what = this.rng() < 0.7 || this.world.times === 'seconds' || this.inodeOnlyChange() ? 'device' : 'inodes';
        this.trace.push(`  remount: ${what} numbered anew`);
        this.world.remount(what);
      }
      if (this.adversary && this.rng() < 0.1) await this.intruderRun();
      await this.step_();
    }
    this.world.failRate = 0;
    this.world.onCall = null;
    if (this.adversary) this.resolve();
    const before = this.world.current();
    await this.run();
    await this.run();
    this.checkNothingLost(before);
    this.checkSidesEqual();
    const mark = this.world.log.length;
    await this.run();
    const moved = this.world.transfersSince(mark);
    if (moved.length > 0) this.fail(`an idle run moved files: ${JSON.stringify(moved)}`);
  }

  /**
   * The same files with the same content on both sides: equal multisets of contents, and every
   * account path that only one file uses holds that file locally (files that shared a path are kept
   * locally under two names, and may keep them).
   */
  private checkSidesEqual(): void {
    // After a store that did not fit, a file whose record was lost is matched again by path and size
    // alone, so two different versions of equal size can stay paired: only loss is checked then.
    if (this.tightStores) return;
    if (this.onlyChosen) return this.checkChosenHere();
    const local = this.world.localTree();
    let live = [...this.world.files.values()].filter((f) => !f.trashed);
    // A file paired with the account file at its path by size alone (a file coming back into the
    // selection where one of the same size lies) may hold other content until either side changes:
    // the pair is left out here, nothing of it being lost (checked after every run).
    const recorded = loadSyncState(this.world.storage, { account: 'acct', root: this.world.root }).nodes;
    for (const [path, node] of recorded) {
      if (!node.unverified) continue;
      local.delete(path);
      live = live.filter((f) => f.id !== node.remoteId);
    }
    const byPath = new Map<string, string[]>();
    for (const f of live) {
      const path = this.world.accountPath(f);
      byPath.set(path, [...(byPath.get(path) ?? []), this.shared.has(f.id) ? '' : f.content]);
    }
    const sorted = (items: Iterable<string>) => JSON.stringify([...items].sort());
    const trace = () => `\n local   ${sorted([...local].map(([p, c]) => `${p}=${c}`))}\n account ${sorted(live.map((f) => `${this.world.accountPath(f)}=${f.content}`))}`;
    if (sorted(local.values()) !== sorted(live.map((f) => f.content))) this.fail(`the sides differ after two quiet runs:${trace()}`);
    for (const [path, contents] of byPath) {
      if (contents.length === 1 && contents[0] !== '' && local.get(path) !== contents[0]) this.fail(`${path} differs after two quiet runs:${trace()}`);
    }
  }

  /** With only folder A chosen: every account file below A (wherever A now is, by whatever name) is here with its content. */
  private checkChosenHere(): void {
    const local = this.world.localTree();
    // As in checkSidesEqual, a pair made by size alone may differ until either side changes.
    const recorded = loadSyncState(this.world.storage, { account: 'acct', root: this.world.root }).nodes;
    const unverified = new Set([...recorded.values()].filter((node) => node.unverified).map((node) => node.remoteId));
    const live = [...this.world.files.values()].filter((f) => !f.trashed && !unverified.has(f.id));
    const counts = new Map<string, number>();
    for (const f of live) counts.set(this.world.accountPath(f), (counts.get(this.world.accountPath(f)) ?? 0) + 1);
    for (const f of live) {
      const path = this.world.accountPath(f);
      if (!isSelected(f, this.selection, this.world.folders) || this.shared.has(f.id) || counts.get(path) !== 1) continue;
      if (local.get(path) !== f.content) this.fail(`${path} is not here after two quiet runs (account: ${f.content}, here: ${local.get(path)})`);
    }
  }
}

describe('randomised sync runs', () => {
  it(`hold every invariant over ${SEEDS.length} seeds`, async () => {
    for (const seed of SEEDS) await new Trial(seed).play();
  }, TIMEOUT_MS);

  it(`hold every invariant with only one folder chosen over ${SEEDS.length} seeds`, async () => {
    for (const seed of SEEDS) await new Trial(seed, { onlyChosen: true }).play();
  }, TIMEOUT_MS);

  it(`lose nothing when stores stop fitting half-way, over ${SEEDS.length} seeds`, async () => {
    for (const seed of SEEDS) await new Trial(seed, { tightStores: true }).play();
  }, TIMEOUT_MS);

  it(`hold every invariant across new choices of what syncs, over ${SEEDS.length} seeds`, async () => {
    for (const seed of SEEDS) await new Trial(seed, { newSelections: true }).play();
  }, TIMEOUT_MS);

  it(`hold every invariant against the adversary's moves, over ${SEEDS.length} seeds`, async () => {
    for (const seed of SEEDS) await new Trial(seed, { adversary: true }).play();
  }, TIMEOUT_MS);

  it(`pile nothing up while replaces keep failing (a full account), over ${SEEDS.length} seeds`, async () => {
    for (const seed of SEEDS) await new Trial(seed, { fullAccount: true }).play();
  }, TIMEOUT_MS);

  it(`make no second file and lose nothing when replies are lost, over ${SEEDS.length} seeds`, async () => {
    for (const seed of SEEDS) await new Trial(seed, { lostReplies: true }).play();
  }, TIMEOUT_MS);

  it(`put nothing outside its folder when folders go to the Trash as files go into them, over ${SEEDS.length} seeds`, async () => {
    for (const seed of SEEDS) await new Trial(seed, { folderChurn: true }).play();
  }, TIMEOUT_MS);

  it(`hold every invariant when a new selection comes at the engine's own turns, over ${SEEDS.length} seeds`, async () => {
    for (const seed of SEEDS) await new Trial(seed, { turns: true }).play();
  }, TIMEOUT_MS);

  it(`adopt what a run killed at any moment did, over ${SEEDS.length} seeds`, async () => {
    for (const seed of SEEDS) await new Trial(seed, { kills: true }).play();
  }, TIMEOUT_MS);

  it(`hold every invariant with lost replies, folders trashed, turns and deaths together, over ${SEEDS.length} seeds`, async () => {
    for (const seed of SEEDS) await new Trial(seed, { lostReplies: true, folderChurn: true, turns: true, kills: true }).play();
  }, TIMEOUT_MS);

  it(`hold every invariant on a file system of whole seconds, over ${SEEDS.length} seeds`, async () => {
    for (const seed of SEEDS) await new Trial(seed, { times: 'seconds' }).play();
  }, TIMEOUT_MS);

  it(`hold every invariant on a file system that keeps no identity, over ${SEEDS.length} seeds`, async () => {
    for (const seed of SEEDS) await new Trial(seed, { times: 'none' }).play();
  }, TIMEOUT_MS);
});
