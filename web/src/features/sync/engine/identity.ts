// Telling one version of a local file from another. Size and whole-second time, and where both the
// record and the scan tell them, the nanoseconds of the time and the file's identity (device and
// inode): a save that keeps the size within the second still moves the nanoseconds, a save that
// writes a new file and renames it over the old one makes a new inode, and so does a file swapped
// or moved in. Records made before identities were kept, and file systems that keep none (network,
// FUSE, FAT: the native scan leaves them out there), compare by size and time alone. Devices and
// inodes numbered anew are read through in renumbering.ts.
import type { FileIdentity } from './types';

/** A file's size and whole-second time, and its identity where it has one. */
export interface FileStamp extends FileIdentity {
  size: number;
  mtime: number;
}

export type Identity = Required<FileIdentity>;

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

/** The largest device or inode number kept: below 2^52, so that the difference of two is exact too. */
const NUMBER_LIMIT = 2 ** 52;

/** Whether x carries a whole identity as exact numbers (anything else tells none). */
export function isWhole(x: FileIdentity): x is Identity {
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
export function sameNanos(a: number, b: number): boolean {
  return a === 0 || b === 0 || a === b;
}

/** Whether now is another version of the file than recorded says. */
export function differs(recorded: FileStamp, now: FileStamp): boolean {
  if (recorded.size !== now.size || recorded.mtime !== now.mtime) return true;
  if (!isWhole(recorded) || !isWhole(now)) return false;
  return !sameNanos(recorded.mtimeNs, now.mtimeNs) || recorded.dev !== now.dev || recorded.ino !== now.ino;
}

