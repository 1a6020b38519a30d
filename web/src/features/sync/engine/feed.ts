// Reading the account's change feed and folding it into what one run acts on.
import { whole } from './slices';
import type { AccountPort, ChangeEntry, SyncFolderEntry } from './types';

export const CHANGES_PAGE_SIZE = 500;

export const FEED_STUCK_TEXT = 'The list of changes in your Korvane Drive did not move on, so sync stopped. Try again later.';
export const FEED_GARBLED_TEXT = 'Could not load changes.';

export class SyncFailure extends Error {}

export interface FeedRead {
  entries: unknown[];
  /** The position after the last page, or the starting cursor when no page gave one. */
  cursor: string | null;
}

/**
 * Reads every page after cursor. beforePage runs before each request (the run's stop check). A feed
 * that says more follows without a new position would loop forever: that ends the read in error.
 */
export async function readFeed(account: AccountPort, since: string | null, beforePage: () => void): Promise<FeedRead> {
  const entries: unknown[] = [];
  const seen = new Set<string>();
  let cursor = since;
  if (cursor !== null) seen.add(cursor);
  for (;;) {
    beforePage();
    const page = await account.fetchChanges(cursor, CHANGES_PAGE_SIZE);
    if (!page || typeof page !== 'object' || !Array.isArray(page.changes)) throw new SyncFailure(FEED_GARBLED_TEXT);
    for (const entry of page.changes) entries.push(entry);
    const next = typeof page.nextCursor === 'string' && page.nextCursor !== '' ? page.nextCursor : null;
    if (page.hasMore === true) {
      if (next === null || seen.has(next)) throw new SyncFailure(FEED_STUCK_TEXT);
      seen.add(next);
    }
    if (next !== null) cursor = next;
    if (page.hasMore !== true) return { entries, cursor };
  }
}

export interface FoldedFeed {
  /** File id → its last upsert, for files whose last operation in the feed is an upsert; first-seen order. */
  upserts: Map<string, ChangeEntry>;
  /** File id → its last delete, for files whose last operation is a delete; feed order. */
  deletes: Map<string, ChangeEntry>;
  /** File id → every upsert of it in this read, in order (to find an own write's echo). */
  seen: Map<string, { updatedAt: string; size?: number }[]>;
  /** Entries the engine cannot use (no id, a parent that is not an id), skipped and reported. */
  malformed: number;
  /** A known folder got another name or parent: the paths of the files below it changed. */
  foldersMoved: boolean;
}

/**
 * An entry as the engine relies on it, or null for one it cannot use: a text id, a text (or absent)
 * parent, and a size that is a whole number of bytes (any other size is treated as unknown).
 */
function cleanEntry(raw: unknown): ChangeEntry | null {
  if (!raw || typeof raw !== 'object') return null;
  const e = raw as Record<string, unknown>;
  if (typeof e.id !== 'string' || e.id === '') return null;
  const parentId = e.parentId ?? null;
  if (parentId !== null && (typeof parentId !== 'string' || parentId === '')) return null;
  const entry: ChangeEntry = {
    type: typeof e.type === 'string' ? e.type : 'file',
    op: typeof e.op === 'string' ? e.op : 'upsert',
    id: e.id,
    name: typeof e.name === 'string' ? e.name : '',
    parentId,
    updatedAt: typeof e.updatedAt === 'string' ? e.updatedAt : '',
  };
  if (typeof e.size === 'number' && Number.isSafeInteger(e.size) && e.size >= 0) entry.size = e.size;
  return entry;
}

/** Folds entries in feed order; the last operation on an id decides. Folder upserts go into folders. */
export function foldFeed(entries: readonly unknown[], folders: Map<string, SyncFolderEntry>): FoldedFeed {
  return whole(foldFeedSteps(entries, folders));
}

/** foldFeed in steps between which the page may have its turn. */
export function* foldFeedSteps(entries: readonly unknown[], folders: Map<string, SyncFolderEntry>): Generator<void, FoldedFeed> {
  const upserts = new Map<string, ChangeEntry>();
  const deletes = new Map<string, ChangeEntry>();
  const seen = new Map<string, { updatedAt: string; size?: number }[]>();
  let malformed = 0;
  let foldersMoved = false;
  for (const [i, raw] of entries.entries()) {
    if (i % 1024 === 0) yield;
    const entry = cleanEntry(raw);
    if (entry === null) {
      malformed += 1;
      continue;
    }
    if (entry.type === 'folder') {
      // A folder in the Trash is no place to upload into; its files are listed as deleted with it.
      if (entry.op === 'delete') {
        folders.delete(entry.id);
      } else if (entry.op === 'upsert') {
        const known = folders.get(entry.id);
        const parentId = entry.parentId ?? null;
        if (known !== undefined && (known.name !== entry.name || known.parentId !== parentId)) foldersMoved = true;
        folders.set(entry.id, { name: entry.name, parentId });
      }
      continue;
    }
    if (entry.op === 'delete') {
      upserts.delete(entry.id);
      deletes.delete(entry.id);
      deletes.set(entry.id, entry);
    } else {
      deletes.delete(entry.id);
      upserts.set(entry.id, entry);
      const list = seen.get(entry.id) ?? [];
      list.push(entry.size === undefined ? { updatedAt: entry.updatedAt ?? '' } : { updatedAt: entry.updatedAt ?? '', size: entry.size });
      seen.set(entry.id, list);
    }
  }
  return { upserts, deletes, seen, malformed, foldersMoved };
}
