// Telling one version of a local file from another. Size and whole-second time, and where both the
// record and the scan tell them, the nanoseconds of the time and the file's identity (device and
// inode): a save that keeps the size within the second still moves the nanoseconds, a save that
// writes a new file and renames it over the old one makes a new inode, and so does a file swapped
// or moved in. Records made before identities were kept, and file systems that keep none (network,
// FUSE, FAT: the native scan leaves them out there), compare by size and time alone.
import type { Run } from './runState';
import type { FileIdentity } from './types';

/** A file's size and whole-second time, and its identity where it has one. */
export interface FileStamp extends FileIdentity {
  size: number;
  mtime: number;
}

type Identity = Required<FileIdentity>;

/** Files that keep their size and time on a device, all at new identities, beyond which its inode numbers count as lost. */
export const RENUMBERED_MIN = 8;

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

/** The largest device or inode number kept: below 2^52, so that the difference of two is exact too. */
const NUMBER_LIMIT = 2 ** 52;

/** Whether x carries a whole identity as exact numbers (anything else tells none). */
function isWhole(x: FileIdentity): x is Identity {
  const { mtimeNs, dev, ino } = x;
  return isCount(mtimeNs) && mtimeNs < 1e9 && isCount(dev) && dev < NUMBER_LIMIT && isCount(ino) && ino < NUMBER_LIMIT;
}

/** The identity x carries, when it carries all of it as exact numbers. */
export function identityOf(x: FileIdentity): Identity | undefined {
  return isWhole(x) ? { mtimeNs: x.mtimeNs, dev: x.dev, ino: x.ino } : undefined;
}

/** The stamp to record: size and time, with the identity only when whole. */
export function stampOf(x: FileStamp): FileStamp {
  const identity = identityOf(x);
  return identity === undefined ? { size: x.size, mtime: x.mtime } : { size: x.size, mtime: x.mtime, ...identity };
}

/** Takes the identity off a record (it compares by size and time alone until next recorded). */
export function forgetIdentity(node: FileIdentity): void {
  delete node.mtimeNs;
  delete node.dev;
  delete node.ino;
}

/** Two readings of a time's nanoseconds agree: equal, or either read in whole seconds, which tells nothing finer. */
function sameNanos(a: number, b: number): boolean {
  return a === 0 || b === 0 || a === b;
}

/** Whether now is another version of the file than recorded says. */
export function differs(recorded: FileStamp, now: FileStamp): boolean {
  if (recorded.size !== now.size || recorded.mtime !== now.mtime) return true;
  if (!isWhole(recorded) || !isWhole(now)) return false;
  return !sameNanos(recorded.mtimeNs, now.mtimeNs) || recorded.dev !== now.dev || recorded.ino !== now.ino;
}

interface Tally {
  files: number;
  kept: number;
  sameInode: number;
  to: number;
  oneTarget: boolean;
}

/**
 * Reads the first scan through devices numbered anew since their files were recorded, so that a
 * reboot or remount that numbers devices in another order, a remount of a file system that makes
 * inode numbers up, or a folder restored from a copy does not make every file look changed. Learnt
 * from the files that kept their size and time: a device none of whose files is still at its
 * recorded identity is numbered anew when more than half of them keep their inode numbers, all on
 * one other device (their records take that device; a file swapped or moved in keeps neither and
 * is still told apart); its inode numbers are lost when at least RENUMBERED_MIN of them all moved
 * (their records keep size and time only, until next recorded).
 */
export async function readThroughRenumbering(run: Run): Promise<void> {
  const tallies = new Map<number, Tally>();
  const pairs: [string, Identity, Identity][] = [];
  for (const [path, local] of run.local) {
    if (run.slice.due()) await run.slice.giveWay();
    const node = run.nodes.get(path);
    if (node === undefined || node.size !== local.size || node.mtime !== local.mtime) continue;
    if (!isWhole(node) || !isWhole(local) || !sameNanos(node.mtimeNs, local.mtimeNs)) continue;
    const recorded: Identity = node;
    const now: Identity = local;
    let t = tallies.get(recorded.dev);
    if (t === undefined) tallies.set(recorded.dev, (t = { files: 0, kept: 0, sameInode: 0, to: 0, oneTarget: true }));
    t.files += 1;
    if (now.dev === recorded.dev && now.ino === recorded.ino) {
      t.kept += 1;
    } else if (now.dev !== recorded.dev && now.ino === recorded.ino) {
      if (t.sameInode > 0 && t.to !== now.dev) t.oneTarget = false;
      t.to = now.dev;
      t.sameInode += 1;
    }
    if (t.kept === 0) pairs.push([path, { mtimeNs: recorded.mtimeNs, dev: recorded.dev, ino: recorded.ino }, { mtimeNs: now.mtimeNs, dev: now.dev, ino: now.ino }]);
  }
  const renumbered = new Map<number, number | 'lost'>();
  for (const [dev, t] of tallies) {
    if (t.kept > 0) continue;
    if (t.oneTarget && t.sameInode * 2 > t.files) renumbered.set(dev, t.to);
    else if (t.files >= RENUMBERED_MIN) renumbered.set(dev, 'lost');
  }
  if (renumbered.size === 0) return;
  for (const [path, recorded, now] of pairs) {
    const to = renumbered.get(recorded.dev);
    const node = run.nodes.get(path);
    if (to === undefined || node === undefined) continue;
    if (to === 'lost') {
      forgetIdentity(node);
    } else if (now.dev === to && now.ino === recorded.ino) {
      node.dev = to;
    } else {
      continue;
    }
    run.nodes.touch();
  }
}
