// What the journal names of a transfer under way: a transfer sent whose answer may never come (what
// the next run looks for), and the journal a run keeps (the text it last stored, and the number each
// transfer's lines go by).
import type { FileIdentity, SyncNode } from './types';

/** A transfer sent whose answer may never come, and what the next run looks for. */
export type Pending =
  /**
   * The account version id@updatedAt downloaded to path, its own place, sent at `from` (whole
   * seconds); beside: the copy names beside path that were free then, where it lands when a file was
   * saved at path meanwhile.
   */
  | { kind: 'download'; path: string; id: string; updatedAt: string; size?: number; from: number; beside: string[] }
  /** The account version id@updatedAt fetched beside path as `copy` (or, were that taken, one of beside); path's record then becomes `record`. */
  | { kind: 'copy'; path: string; copy: string; id: string; updatedAt: string; size?: number; from: number; record: SyncNode; beside: string[] }
  /** The file at path (of size, mtime and identity) sent up over the account version `base` of id, the feed read up to `after`. */
  | ({ kind: 'replace'; path: string; id: string; base: string; size: number; mtime: number; after: string | null } & FileIdentity);

/** The journal a run keeps: the text it last stored, and the number its next transfer takes. */
export class JournalWriter {
  /** null: nothing stored by this run yet, or nothing to tell (the next write starts the log afresh). */
  text: string | null = null;
  private nextKey = 1;
  private readonly keys = new Map<Pending, number>();

  keyOf(transfer: Pending): number {
    let key = this.keys.get(transfer);
    if (key === undefined) {
      key = this.nextKey++;
      this.keys.set(transfer, key);
    }
    return key;
  }

  forget(transfer: Pending): void {
    this.keys.delete(transfer);
  }
}
