// Devices and inodes numbered anew since the records were made (a reboot or remount that numbers
// devices in another order, a remount of a file system that makes inode numbers up, a folder
// restored from a copy), read through so that they do not make every file look changed.
import { differs, forgetIdentity, isWhole, sameNanos, type FileStamp, type Identity } from './identity';
import type { Run } from './runState';

/** Files that keep their size and time on a device, all at new identities, beyond which its inode numbers count as lost. */
export const RENUMBERED_MIN = 8;

/** Same size and whole-second time, whole identities and nanoseconds that agree: only the device or inode may differ. */
function keptTime(recorded: FileStamp, now: FileStamp): recorded is FileStamp & Identity {
  return recorded.size === now.size && recorded.mtime === now.mtime && isWhole(recorded) && isWhole(now) && sameNanos(recorded.mtimeNs, now.mtimeNs);
}

/** The runs that have read the folder through renumbered devices already. */
const readThrough = new WeakSet<Run>();

/**
 * Whether the local file is another version than its record (the run's own, changed in place when
 * the numbering is read through) says. A file that kept its size and time at another device or inode
 * first makes the run look for devices numbered anew across the whole folder, once (see
 * readThroughRenumbering): an idle folder pays nothing for it.
 */
export async function changedHere(run: Run, recorded: FileStamp, now: FileStamp): Promise<boolean> {
  if (!differs(recorded, now)) return false;
  if (!keptTime(recorded, now) || readThrough.has(run)) return true;
  await readThroughRenumbering(run);
  return differs(recorded, now);
}

interface Tally {
  files: number;
  kept: number;
  sameInode: number;
  to: number;
  oneTarget: boolean;
}

/**
 * Reads the run's scan through devices numbered anew since their files were recorded, so that a
 * reboot or remount that numbers devices in another order, a remount of a file system that makes
 * inode numbers up, or a folder restored from a copy does not make every file look changed. Learnt
 * from the files that kept their size and time: a device none of whose files is still at its
 * recorded identity is numbered anew when more than half of them keep their inode numbers, all on
 * one other device (their records take that device; a file swapped or moved in keeps neither and
 * is still told apart); its inode numbers are lost when at least RENUMBERED_MIN of them all moved
 * (their records keep size and time only, until next recorded).
 */
export async function readThroughRenumbering(run: Run): Promise<void> {
  readThrough.add(run);
  const tallies = new Map<number, Tally>();
  const pairs: [string, Identity, Identity][] = [];
  for (const [path, local] of run.local) {
    if (run.slice.due()) await run.slice.giveWay();
    const node = run.nodes.get(path);
    if (node === undefined || !keptTime(node, local)) continue;
    const recorded: Identity = node;
    const now = local as Identity;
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
    run.nodes.touch(path);
  }
}
