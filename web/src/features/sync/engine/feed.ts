// Reading the account's change feed and folding it into what one run acts on.
import type { AccountPort, ChangeEntry, SyncFolderEntry } from './types';

export const CHANGES_PAGE_SIZE = 500;

export const FEED_STUCK_TEXT = 'The list of changes in your Korvane Drive did not move on, so sync stopped. Try again later.';
export const FEED_GARBLED_TEXT = 'Could not load changes.';

export class SyncFailure extends Error {}

export interface FeedRead {
  entries: ChangeEntry[];
  /** The position after the last page, or the starting cursor when no page gave one. */
  cursor: string | null;
}

/**
 * Reads every page after cursor. beforePage runs before each request (the run's stop check). A feed
 * that says more follows without a new position would loop forever: that ends the read in error.
 */
export async function readFeed(account: AccountPort, since: string | null, beforePage: () => void): Promise<FeedRead> {
  const entries: ChangeEntry[] = [];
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
  /** File id → the updatedAt of its first upsert in this read (an own write's echo). */
  firstUpdatedAt: Map<string, string>;
  /** Entries without an id, skipped. */
  malformed: number;
}

function isFileEntry(entry: ChangeEntry): boolean {
  return entry.type !== 'folder';
}

/** Folds entries in feed order; the last operation on an id decides. Folder upserts go into folders. */
export function foldFeed(entries: readonly ChangeEntry[], folders: Map<string, SyncFolderEntry>): FoldedFeed {
  const upserts = new Map<string, ChangeEntry>();
  const deletes = new Map<string, ChangeEntry>();
  const firstUpdatedAt = new Map<string, string>();
  let malformed = 0;
  for (const entry of entries) {
    if (!entry || typeof entry !== 'object' || typeof entry.id !== 'string' || entry.id === '') {
      malformed += 1;
      continue;
    }
    if (!isFileEntry(entry)) {
      if (entry.op === 'upsert') folders.set(entry.id, { name: String(entry.name ?? ''), parentId: entry.parentId ?? null });
      continue;
    }
    if (entry.op === 'delete') {
      upserts.delete(entry.id);
      deletes.delete(entry.id);
      deletes.set(entry.id, entry);
    } else {
      deletes.delete(entry.id);
      upserts.set(entry.id, entry);
      if (!firstUpdatedAt.has(entry.id)) firstUpdatedAt.set(entry.id, entry.updatedAt ?? '');
    }
  }
  return { upserts, deletes, firstUpdatedAt, malformed };
}
