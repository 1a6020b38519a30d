// Relative paths of account items and local files, the conflict copy's name, and the names the
// local scan never lists.
import type { ChangeEntry, SyncFolderEntry, SyncSelection } from './types';

/** The conflict copy's name: "report.pdf" → "report (cloud copy).pdf", "README" → "README (cloud copy)". */
export function cloudCopyName(name: string): string {
  return numberedName(name, ' (cloud copy)');
}

function numberedName(name: string, tag: string): string {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return `${name}${tag}`;
  return `${name.slice(0, dot)}${tag}${name.slice(dot)}`;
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
    yield joinPath(dir, numberedName(name, tag));
  }
}

/** A name that can stand for one file or folder inside the sync root. */
export function isUsableName(name: unknown): name is string {
  return typeof name === 'string' && name !== '' && name !== '.' && name !== '..' && !/[/\0]/.test(name);
}

export type PathResult = { ok: true; path: string } | { ok: false; name: string };

/**
 * The relative path of an account item through the folder map. A parent the map does not know
 * places the item as if that parent were the top level. A name that cannot be used inside the root,
 * or a folder chain that loops, refuses the item.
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
    if (!folder) break;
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

/** Paths the local scan never lists, whatever lies there: the engine neither fetches nor deletes them. */
export function isUnlistedPath(relPath: string): boolean {
  const segments = relPath.split('/');
  const last = segments.pop() ?? '';
  if (UNLISTED_FILES.has(last.toLowerCase())) return true;
  return segments.some((segment) => UNLISTED_FOLDERS.has(segment.toLowerCase()));
}
