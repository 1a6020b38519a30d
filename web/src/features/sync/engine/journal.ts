// The journal ("kx:sync:journal"): what the records' last store does not hold yet, written as each
// transfer is sent and as it ends, so that a run that dies half-way, or a reply that never comes,
// costs the next run no second transfer of what was done. It is a log of lines, appended to: the
// record of a path as it now stands, a download whose real size and mtime wait for a rescan (with
// when it ended), a transfer sent and the end of its wait for an answer. Each store of the records
// starts it again with only what they leave out (those downloads, the transfers still unanswered).
//
// The next run puts the records back as the log last had them, gives its downloads the size and
// mtime its scan finds, and looks for what an unanswered transfer may have done: its download in
// place or beside, its new version in the feed. What it finds so is paired by path and size alone,
// as any file without a record would be (the local copy goes to the Trash before an account change
// replaces it, and the account's version is kept beside before a local edit replaces it).
import { STORAGE_KEYS } from '../../../native/localStore';
import { foldFeedSteps, readFeed, type FoldedFeed } from './feed';
import { stampOf } from './identity';
import { alternativePaths } from './paths';
import { changedHere } from './renumbering';
import type { Run } from './runState';
import { sliced } from './slices';
import { writeValue, type StateOwner, type StoreResult } from './state';
import type { Pending } from './pending';
import type { StoragePort, SyncNode } from './types';

/** What a journal tells the next run. */
export interface Journal {
  /** The record of each path the log names, as it last had it (null: none). */
  states: Map<string, SyncNode | null>;
  /** Downloads whose record waits for a rescan: the record, and when the download ended (whole seconds). */
  downloads: Map<string, [SyncNode, number]>;
  /** Transfers still waiting for their answer. */
  pending: Pending[];
}

const FORM = 'J1';

/**
 * Past this many characters the journal is folded into the records (a store of them); it then starts
 * again. The web view's local storage counts them once each (the log is written in ASCII).
 */
export const JOURNAL_MAX_CHARS = 1 << 18;

/** How many copy names beside a destination are looked at for a download that landed there. */
const COPIES_LOOKED_AT = 4;

// ----- the stored form

/** JSON in ASCII: a character past U+007E is written as its escape, so that each takes one byte of quota. */
function asciiJson(value: unknown): string {
  return JSON.stringify(value).replace(/[\u007f-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

function header(owner: StateOwner): string {
  return asciiJson([owner.account, owner.root]);
}

const isText = (v: unknown): v is string => typeof v === 'string';
const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v);

function readNode(value: unknown): SyncNode | null {
  if (!value || typeof value !== 'object') return null;
  const n = value as Record<string, unknown>;
  if (!isText(n.remoteId) || !isText(n.remoteUpdatedAt) || !isCount(n.size) || !isCount(n.mtime)) return null;
  return n as unknown as SyncNode;
}

function readPending(value: unknown): Pending | null {
  if (!value || typeof value !== 'object') return null;
  const p = value as Record<string, unknown>;
  if (!isText(p.path) || !isText(p.id)) return null;
  const fetched =
    isText(p.updatedAt) && isCount(p.from) && (p.size === undefined || isCount(p.size)) && Array.isArray(p.beside) && p.beside.every(isText);
  if (p.kind === 'download' && fetched) return p as unknown as Pending;
  if (p.kind === 'copy' && fetched && isText(p.copy) && readNode(p.record) !== null) return p as unknown as Pending;
  if (p.kind === 'replace' && isText(p.base) && isCount(p.size) && isCount(p.mtime) && (p.after === null || isText(p.after))) {
    return p as unknown as Pending;
  }
  return null;
}

/** A journal's lines (after its header) read in order; a line that does not read is skipped. */
export function parseJournal(lines: readonly string[]): Journal {
  const journal: Journal = { states: new Map(), downloads: new Map(), pending: [] };
  const waiting = new Map<number, Pending>();
  for (const line of lines) {
    let value: unknown;
    try {
      value = JSON.parse(line);
    } catch {
      continue;
    }
    if (!value || typeof value !== 'object') continue;
    const e = value as Record<string, unknown>;
    if (isText(e.s) && (e.n === null || readNode(e.n) !== null)) {
      journal.states.delete(e.s);
      journal.states.set(e.s, e.n as SyncNode | null);
      journal.downloads.delete(e.s);
    } else if (isText(e.d) && readNode(e.n) !== null && isCount(e.at)) {
      journal.downloads.set(e.d, [e.n as SyncNode, e.at]);
      journal.states.delete(e.d);
    } else if (isCount(e.k) && readPending(e.p) !== null) {
      waiting.set(e.k, e.p as Pending);
    } else if (isCount(e.x)) {
      waiting.delete(e.x);
    }
  }
  journal.pending = [...waiting.values()];
  return journal;
}

/** The stored journal of owner's folder; empty when there is none, or it is another's. */
export function readJournal(storage: StoragePort, owner: StateOwner): Journal {
  const text = storage.get(STORAGE_KEYS.syncJournal);
  const head = FORM + header(owner);
  if (text === null || !text.startsWith(`${head}\n`)) return parseJournal([]);
  return parseJournal(text.slice(head.length + 1).split('\n'));
}

// ----- what a run writes

/** The lines of the records changed since the journal last named them: as they stand, or as downloads. */
function changedLines(run: Run): string[] {
  const lines: string[] = [];
  for (const path of run.nodes.unjournaled) {
    const node = run.nodes.get(path);
    if (node !== undefined && run.nodes.provisional.has(path)) lines.push(asciiJson({ d: path, n: node, at: run.downloadedAt.get(path) ?? 0 }));
    else lines.push(asciiJson({ s: path, n: node ?? null }));
  }
  return lines;
}

/** The start of a log: what the records leave out (downloads waiting for their size and mtime, unanswered transfers). */
function startLines(run: Run): string[] {
  const lines: string[] = [];
  for (const path of run.nodes.provisional) {
    const node = run.nodes.get(path);
    if (node !== undefined) lines.push(asciiJson({ d: path, n: node, at: run.downloadedAt.get(path) ?? 0 }));
  }
  for (const [path, [node, at]] of run.carriedDownloads) lines.push(asciiJson({ d: path, n: node, at }));
  for (const transfer of run.pending) lines.push(asciiJson({ k: run.journal.keyOf(transfer), p: transfer }));
  return lines;
}

/**
 * Adds lines to the journal, after the records changed since it last named them. A journal that
 * does not fit is removed whole (a part of it could put back records older than those stored).
 */
export function appendJournal(run: Run, lines: readonly string[] = []): StoreResult {
  const journal = run.journal;
  const start = journal.text === null ? startLines(run) : [journal.text];
  // A log started now already names the transfers under way.
  const fresh = journal.text === null ? new Set(start) : null;
  const added = [...changedLines(run), ...lines.filter((line) => fresh === null || !fresh.has(line))];
  if (journal.text !== null && added.length === 0) return { ok: true };
  // A journal with nothing to tell takes no room at all.
  const text = start.length + added.length === 0 ? '' : [...(journal.text === null ? [FORM + header(run.owner)] : []), ...start, ...added].join('\n');
  const result = writeValue(run.ports.storage, STORAGE_KEYS.syncJournal, text);
  if (!result.ok) {
    run.ports.storage.remove(STORAGE_KEYS.syncJournal);
    journal.text = null;
    return result;
  }
  journal.text = text === '' ? null : text;
  run.nodes.unjournaled.clear();
  return result;
}

/** The journal starts again after a store of the records: only what they leave out. */
export function restartJournal(run: Run): StoreResult {
  run.journal.text = null;
  run.nodes.unjournaled.clear();
  return appendJournal(run);
}

export function journalFull(run: Run): boolean {
  return (run.journal.text?.length ?? 0) >= JOURNAL_MAX_CHARS;
}

export function sentLine(run: Run, transfer: Pending): string {
  return asciiJson({ k: run.journal.keyOf(transfer), p: transfer });
}

export function answeredLine(run: Run, transfer: Pending): string {
  const line = asciiJson({ x: run.journal.keyOf(transfer) });
  run.journal.forget(transfer);
  return line;
}

// ----- what the next run takes from it

/**
 * Puts back the records the journal holds as they stood (they count as changed: the run's next write
 * names them again); its downloads and unanswered transfers wait for the feed and the scan.
 */
export function takeJournal(run: Run, journal: Journal): void {
  for (const [path, node] of journal.states) {
    if (node === null) run.nodes.delete(path);
    else run.nodes.set(path, { ...node });
  }
  for (const [path, entry] of journal.downloads) run.carriedDownloads.set(path, entry);
  run.pending.push(...journal.pending);
}

/**
 * Unanswered replaces (after the scan): the first upsert of the file after the position the run
 * that sent it had read to, of another version than the one it replaced and of the size sent (the
 * file's size as that run's scan saw it, or as it is now), is taken for it. Such
 * a version cannot be told from another device's edit of the same size made in between, so the
 * record is paired by size alone: nothing is lost whichever it was.
 */
export async function resolveReplaces(run: Run): Promise<void> {
  const reads = new Map<string | null, FoldedFeed['seen']>();
  for (const p of [...run.pending]) {
    if (p.kind !== 'replace') continue;
    const record = run.nodes.get(p.path);
    if (record && record.remoteId === p.id && record.remoteUpdatedAt === p.base) {
      let seen = reads.get(p.after);
      if (seen === undefined) {
        if (p.after === run.feedStart) {
          seen = run.feed.seen;
        } else {
          const read = await readFeed(run.ports.account, p.after, () => run.check());
          seen = (await sliced(foldFeedSteps(read.entries, new Map()), run.slice)).seen;
        }
        reads.set(p.after, seen);
      }
      const next = (seen.get(p.id) ?? []).find((u) => u.updatedAt !== p.base);
      // The bytes sent were read when the replace ran: the file as the scan saw it then, or as it is now.
      const now = run.local.get(p.path);
      if (next !== undefined && (next.size === undefined || next.size === p.size)) {
        run.nodes.set(p.path, { remoteId: p.id, remoteUpdatedAt: next.updatedAt, ...stampOf(p), unverified: true });
      } else if (next !== undefined && now !== undefined && next.size === now.size) {
        run.nodes.set(p.path, { remoteId: p.id, remoteUpdatedAt: next.updatedAt, ...stampOf(now), unverified: true });
      }
    }
    run.pending = run.pending.filter((q) => q !== p);
  }
}

/** A file the scan saw at path, written since `from`, of the given size (when known). */
function landed(run: Run, path: string, size: number | undefined, from: number): boolean {
  const local = run.local.get(path);
  return local !== undefined && local.mtime >= from && (size === undefined || local.size === size);
}

/**
 * The first copy names beside dest (as the guarded download picks one) that no file holds now: where
 * a download sent now lands when dest is taken by then.
 */
export function freeBeside(run: Run, dest: string): string[] {
  const free: string[] = [];
  for (const candidate of alternativePaths(dest, 'cloud-copy')) {
    if (free.length >= COPIES_LOOKED_AT) break;
    if (!run.local.has(candidate) && !run.reserved.has(candidate) && run.nodes.get(candidate) === undefined) free.push(candidate);
  }
  return free;
}

/**
 * Whether one of the copy names that were free when the download was sent holds a file without a
 * record that it may have written. (A recorded file there is another's: the run that sent the
 * download looks for its copy before it sends anything up.)
 */
function landedBeside(run: Run, names: readonly string[], size: number | undefined, from: number): boolean {
  return names.some((name) => run.nodes.get(name) === undefined && landed(run, name, size, from));
}

/**
 * After a scan: an earlier run's downloads get the size and mtime found (a file written after its
 * download ended, or of another size, was edited here: its record keeps a time no file has, so the
 * edit is sent up), and unanswered downloads are looked for where they would have landed, by the
 * next run or, after its rescan, by the run that sent them.
 */
export async function resolveLanded(run: Run): Promise<void> {
  for (const [path, [node, at]] of run.carriedDownloads) {
    const found = run.local.get(path);
    const record = { ...node };
    if (found) {
      const edited = (record.size >= 0 && found.size !== record.size) || found.mtime > at;
      Object.assign(record, edited ? { size: found.size, mtime: -1 } : stampOf(found));
    }
    run.nodes.set(path, record);
  }
  run.carriedDownloads.clear();
  for (const p of [...run.pending]) {
    if (p.kind === 'replace') continue;
    if (p.kind === 'download') await resolveDownload(run, p);
    else resolveCopy(run, p);
    run.pending = run.pending.filter((q) => q !== p);
  }
}

async function resolveDownload(run: Run, p: Extract<Pending, { kind: 'download' }>): Promise<void> {
  const record = run.nodes.get(p.path);
  if (record && record.remoteId === p.id && record.remoteUpdatedAt === p.updatedAt) return;
  const local = run.local.get(p.path);
  let next: SyncNode;
  if (local && landed(run, p.path, p.size, p.from)) {
    next = { remoteId: p.id, remoteUpdatedAt: p.updatedAt, ...stampOf(local), unverified: true };
  } else if (local && landedBeside(run, p.beside, p.size, p.from)) {
    // Kept beside a file saved meanwhile: that edit is sent up over the version kept beside.
    next = { remoteId: p.id, remoteUpdatedAt: p.updatedAt, size: record?.size ?? -1, mtime: -1 };
  } else {
    return;
  }
  // Recorded at another path, it was moving here: its copy there leaves, as the download's answer
  // would have had it (unless edited since: then it stays as a file of its own).
  const from = run.nodes.pathOf(p.id);
  const old = from === undefined || from === p.path ? undefined : run.nodes.get(from);
  run.nodes.set(p.path, next);
  if (from === undefined || old === undefined || from === p.path) return;
  const copy = run.local.get(from);
  if (!copy || (await changedHere(run, old, copy))) return;
  try {
    await run.ports.local.trash(copy.absPath);
    run.local.delete(from);
  } catch {
    // It stays; without a record it goes up as a file of its own.
  }
}

function resolveCopy(run: Run, p: Extract<Pending, { kind: 'copy' }>): void {
  const record = run.nodes.get(p.path);
  // Already as the copy left it (a pairing by size alone is not: the copy is what vouches for the version).
  if (record && record.remoteId === p.id && record.remoteUpdatedAt === p.updatedAt && record.unverified === p.record.unverified) return;
  if (record && record.remoteId !== p.id) return;
  const here = run.nodes.get(p.copy) === undefined && landed(run, p.copy, p.size, p.from);
  if (here || landedBeside(run, p.beside, p.size, p.from)) run.nodes.set(p.path, { ...p.record });
}
