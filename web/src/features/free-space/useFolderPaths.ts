// Where each of the largest files lies, so that files of the same name can be told apart: the path
// of each folder ("Photos / Trip 2024"), read once per folder from its listing's breadcrumb.
import { useEffect, useRef, useState } from 'react';
import { browseFolder } from '../../api/drive';
import { ROUTE_LABELS } from '../../app/routes';
import { useMounted } from '../../hooks/useLatestOnly';

/** The shown place of a file: "My files" at the top, else the folder's path; null while unknown. */
export function placeOf(folderId: string | null | undefined, paths: ReadonlyMap<string, string>): string | null {
  if (!folderId) return ROUTE_LABELS.files;
  return paths.get(folderId) ?? null;
}

/** Paths of the given folders, filled in as their listings answer; a failed one stays unknown. */
export function useFolderPaths(folderIds: readonly (string | null | undefined)[]): ReadonlyMap<string, string> {
  const [paths, setPaths] = useState<ReadonlyMap<string, string>>(new Map());
  const asked = useRef(new Set<string>());
  const mounted = useMounted();
  const key = [...new Set(folderIds.filter((id): id is string => !!id))].sort().join('\n');
  useEffect(() => {
    for (const id of key === '' ? [] : key.split('\n')) {
      if (asked.current.has(id)) continue;
      asked.current.add(id);
      browseFolder(id).then(
        (listing) => {
          const trail = listing.breadcrumb.length > 0 ? listing.breadcrumb : listing.folder ? [listing.folder] : [];
          if (!mounted() || trail.length === 0) return;
          setPaths((current) => new Map(current).set(id, trail.map((f) => f.name).join(' / ')));
        },
        () => {
          asked.current.delete(id);
        },
      );
    }
  }, [key, mounted]);
  return paths;
}
