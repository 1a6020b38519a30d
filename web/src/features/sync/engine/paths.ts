// Relative paths of account items and local files, the conflict copy's name, and the names the
// local scan never lists.
import type { ChangeEntry, SyncFolderEntry, SyncSelection } from './types';

/** The longest name of one file or folder, in bytes of UTF-8. */
export const NAME_MAX_BYTES = 255;
/** The longest extension a shortened name keeps, in bytes. */
const MAX_KEPT_EXTENSION = 32;

const utf8 = new TextEncoder();

export function byteLength(text: string): number {
  return utf8.encode(text).length;
}

/** The longest start of text (whole characters) that fits in limit bytes of UTF-8. */
function cutToBytes(text: string, limit: number): string {
  let bytes = 0;
  let end = 0;
  for (const char of text) {
    const size = byteLength(char);
    if (bytes + size > limit) break;
    bytes += size;
    end += char.length;
  }
  return text.slice(0, end);
}

/** The conflict copy's name: "report.pdf" → "report (cloud copy).pdf", "README" → "README (cloud copy)". */
export function cloudCopyName(name: string): string {
  return taggedName(name, ' (cloud copy)');
}

/**
 * name with tag before its extension ("report.pdf" + " (2)" → "report (2).pdf"; a name without a
 * dot, or whose only dot leads it, takes the tag at its end). A result longer than NAME_MAX_BYTES
 * loses whole characters from the end of the stem, keeping the extension when it is at most 32 bytes
 * (otherwise the extension is cut with the stem and the tag comes last): the native side's rule.
 */
export function taggedName(name: string, tag: string): string {
  const dot = name.lastIndexOf('.');
  const ext = dot <= 0 ? '' : name.slice(dot);
  const stem = name.slice(0, name.length - ext.length);
  const tagBytes = byteLength(tag);
  if (byteLength(name) + tagBytes <= NAME_MAX_BYTES) return `${stem}${tag}${ext}`;
  const extBytes = byteLength(ext);
  const keepExt = extBytes <= MAX_KEPT_EXTENSION && extBytes + tagBytes < NAME_MAX_BYTES;
  const room = NAME_MAX_BYTES - tagBytes - (keepExt ? extBytes : 0);
  return `${cutToBytes(keepExt ? stem : name, room)}${tag}${keepExt ? ext : ''}`;
}

export function splitPath(relPath: string): { dir: string; name: string } {
  const cut = relPath.lastIndexOf('/');
  return cut < 0 ? { dir: '', name: relPath } : { dir: relPath.slice(0, cut), name: relPath.slice(cut + 1) };
}

export function joinPath(dir: string, name: string): string {
  return dir === '' ? name : `${dir}/${name}`;
}

/** The sync root without trailing slashes ("/" stays "/"). */
export function normaliseRoot(root: string): string {
  const trimmed = root.replace(/\/+$/, '');
  return trimmed === '' ? '/' : trimmed;
}

export function localPathOf(root: string, relPath: string): string {
  return root === '/' ? `/${relPath}` : `${root}/${relPath}`;
}

/**
 * Free names beside a path for a second copy: "dir/a (cloud copy).txt", then "dir/a (cloud copy 2).txt"...
 * or, for an account file that has to share a name, "dir/a (2).txt", "dir/a (3).txt"...
 */
export function* alternativePaths(relPath: string, kind: 'cloud-copy' | 'duplicate'): Generator<string> {
  const { dir, name } = splitPath(relPath);
  for (let n = kind === 'cloud-copy' ? 1 : 2; ; n += 1) {
    const tag = kind === 'cloud-copy' ? (n === 1 ? ' (cloud copy)' : ` (cloud copy ${n})`) : ` (${n})`;
    yield joinPath(dir, taggedName(name, tag));
  }
}

/**
 * A name that can stand for one file or folder inside the sync root, as it is: not empty, "." or "..",
 * without "/", NUL or a backslash (which the folder scan cannot hand back as the same name), and
 * within NAME_MAX_BYTES.
 */
export function isUsableName(name: unknown): name is string {
  return (
    typeof name === 'string' &&
    name !== '' &&
    name !== '.' &&
    name !== '..' &&
    !/[/\0\\]/.test(name) &&
    (name.length * 3 <= NAME_MAX_BYTES || byteLength(name) <= NAME_MAX_BYTES)
  );
}

/**
 * A relative path, or none: for a name that cannot be used inside the root (or a folder chain that
 * loops), or, outside, for an item whose folder chain does not reach the top (a folder in the Trash,
 * or one the map does not know).
 */
export type PathResult = { ok: true; path: string } | { ok: false; name: string; outside?: true };

/**
 * The relative path of an account item through the folder map. A parent the map does not know (a
 * folder in the Trash leaves it) puts the item outside the sync folder: it is placed nowhere. A name
 * that cannot be used inside the root, or a folder chain that loops, refuses the item.
 */
export function relPathOf(entry: Pick<ChangeEntry, 'name' | 'parentId'>, folders: ReadonlyMap<string, SyncFolderEntry>): PathResult {
  if (!isUsableName(entry.name)) return { ok: false, name: String(entry.name ?? '') };
  const names = [entry.name];
  const visited = new Set<string>();
  let parent = entry.parentId ?? null;
  while (parent !== null) {
    if (visited.has(parent)) return { ok: false, name: entry.name };
    visited.add(parent);
    const folder = folders.get(parent);
    if (!folder) return { ok: false, name: entry.name, outside: true };
    if (!isUsableName(folder.name)) return { ok: false, name: entry.name };
    names.push(folder.name);
    parent = folder.parentId;
  }
  return { ok: true, path: names.reverse().join('/') };
}

/** Whether a file is in the selection: chosen itself, or below a chosen folder at any depth. */
export function isSelected(
  entry: Pick<ChangeEntry, 'id' | 'parentId'>,
  selection: SyncSelection,
  folders: ReadonlyMap<string, SyncFolderEntry>,
): boolean {
  if (selection.mode !== 'items') return true;
  if (selection.fileIds.includes(entry.id)) return true;
  const chosen = new Set(selection.folderIds);
  const visited = new Set<string>();
  let id = entry.parentId ?? null;
  while (id !== null && !visited.has(id)) {
    if (chosen.has(id)) return true;
    visited.add(id);
    id = folders.get(id)?.parentId ?? null;
  }
  return false;
}

const UNLISTED_FOLDERS = new Set(['.git', '.cache', 'node_modules', '$recycle.bin', 'system volume information']);
const UNLISTED_FILES = new Set(['desktop.ini', '.korvane.ico']);

/** The name a download is written under until it is complete (and that a failed download leaves). */
export const TRANSFER_TEMP_SUFFIX = '.kxpart';

/**
 * A download's unfinished file: the scan lists it, but it is no file of the user's, so it is never
 * sent up, and an account file of such a name is never fetched (its download would clash with it).
 */
export function isTransferTemp(relPath: string): boolean {
  return relPath.endsWith(TRANSFER_TEMP_SUFFIX);
}

/** Paths the local scan never lists, whatever lies there: the engine neither fetches nor deletes them. */
export function isUnlistedPath(relPath: string): boolean {
  const segments = relPath.split('/');
  const last = segments.pop() ?? '';
  if (UNLISTED_FILES.has(last.toLowerCase())) return true;
  return segments.some((segment) => UNLISTED_FOLDERS.has(segment.toLowerCase()));
}
