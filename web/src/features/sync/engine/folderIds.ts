// The account folder of each folder of the sync folder, as far as one run knows it: from the change
// feed's folder map, and from what its own uploads answered. An upload goes straight into a known
// folder, or by path from the nearest known one, so each account folder is looked up at most once a
// run however many files go into it; one that turns out to be gone is forgotten with all below it.
import { relPathOf } from './paths';
import type { SyncFolderEntry, UploadPlace, UploadReceipt } from './types';

export class FolderIds {
  /** Local folder path → account folder id; the top ("") is always the account's top. */
  private readonly byPath = new Map<string, string | null>([['', null]]);

  /** The feed's folders by their paths; a path two folders share is left to be looked up. */
  constructor(folders: ReadonlyMap<string, SyncFolderEntry>) {
    const shared = new Set<string>();
    for (const [id, folder] of folders) {
      const result = relPathOf(folder, folders);
      if (!result.ok || shared.has(result.path)) continue;
      if (this.byPath.has(result.path)) {
        shared.add(result.path);
        this.byPath.delete(result.path);
      } else {
        this.byPath.set(result.path, id);
      }
    }
  }

  /** Where a file of relDir goes: its folder when known, else its nearest known ancestor and the rest of the path. */
  placeOf(relDir: string): UploadPlace {
    for (let base = relDir; ; base = parentOf(base)) {
      const id = this.byPath.get(base);
      if (id !== undefined) return { relDir, folderId: id, below: base === '' ? relDir : relDir.slice(base.length + 1) };
    }
  }

  /** Takes the folders an upload's answer names: the one the file went into, and those along place.below. */
  learn(place: UploadPlace, receipt: UploadReceipt): void {
    const names = place.below === '' ? [] : place.below.split('/');
    if (receipt.folders !== undefined && receipt.folders.length === names.length) {
      // The folder below takes its names from: "" when below is the whole of relDir.
      let path = place.below.length === place.relDir.length ? '' : place.relDir.slice(0, place.relDir.length - place.below.length - 1);
      names.forEach((name, i) => {
        path = path === '' ? name : `${path}/${name}`;
        this.byPath.set(path, receipt.folders?.[i] as string);
      });
    }
    if (receipt.folderId !== undefined) this.byPath.set(place.relDir, receipt.folderId);
  }

  /** Forgets the folder id and every folder known below its path (the top is never forgotten). */
  forget(id: string): void {
    const gone = [...this.byPath].filter(([, known]) => known === id).map(([path]) => path);
    for (const path of gone) {
      for (const known of [...this.byPath.keys()]) if (known === path || known.startsWith(`${path}/`)) this.byPath.delete(known);
    }
  }
}

function parentOf(path: string): string {
  const cut = path.lastIndexOf('/');
  return cut < 0 ? '' : path.slice(0, cut);
}
