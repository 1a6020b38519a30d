// One level of the account's folder tree with tick boxes, loaded when shown. Expanding a folder shows
// the level below it; collapsing drops that level with everything opened inside it.
import { useState } from 'react';
import { browseFolder } from '../../api/drive';
import { useLoaded } from '../../hooks/useLoaded';
import { LoadFailed } from '../../kit/LoadFailed';

interface Listing {
  folders: { id: string; name: string }[];
  files: { id: string; name: string }[];
}

export interface FolderTreeProps {
  /** None for the account's top level. */
  folderId: string | null;
  depth: number;
  folderIds: ReadonlySet<string>;
  fileIds: ReadonlySet<string>;
  onToggleFolder: (id: string) => void;
  onToggleFile: (id: string) => void;
}

const LEVEL_INDENT = 16;
const CARET_WIDTH = 26;

/** The listing of one folder, loaded when the level shows. */
function useListing(folderId: string | null) {
  return useLoaded(
    () =>
      browseFolder(folderId).then(
        (result): Listing => ({
          folders: result.folders.map(({ id, name }) => ({ id, name })),
          files: result.files.map(({ id, name }) => ({ id, name })),
        }),
      ),
    folderId ?? '',
    'Could not browse.',
  );
}

export function FolderTree({ folderId, depth, folderIds, fileIds, onToggleFolder, onToggleFile }: FolderTreeProps) {
  const loaded = useListing(folderId);
  const listing = loaded.data;
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const leafIndent = depth * LEVEL_INDENT + CARET_WIDTH;

  const toggleExpanded = (id: string) =>
    setExpanded((before) => {
      const next = new Set(before);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  // A level that could not be loaded says so where its rows would be, with Try again.
  if (loaded.error !== null) {
    return (
      <div className="tree-failed" style={{ paddingLeft: leafIndent }}>
        <LoadFailed text={loaded.error} onRetry={loaded.reload} busy={loaded.loading} look="compact" />
      </div>
    );
  }

  if (listing === null) {
    return depth === 0 ? null : (
      <div className="tree-loading" style={{ paddingLeft: leafIndent + 6 }}>
        Loading…
      </div>
    );
  }

  if (listing.folders.length === 0 && listing.files.length === 0) {
    return (
      <div className="tree-loading" style={{ paddingLeft: leafIndent + 6 }}>
        Empty
      </div>
    );
  }

  return (
    <div>
      {listing.folders.map((folder) => {
        const open = expanded.has(folder.id);
        return (
          <div key={folder.id}>
            <div className="tree-row" style={{ paddingLeft: depth * LEVEL_INDENT + 6 }}>
              <button
                type="button"
                className="tree-caret"
                aria-expanded={open}
                aria-label={`${open ? 'Collapse' : 'Expand'} ${folder.name}`}
                onClick={() => toggleExpanded(folder.id)}
              >
                {open ? '▾' : '▸'}
              </button>
              <input
                type="checkbox"
                aria-label={folder.name}
                checked={folderIds.has(folder.id)}
                onChange={() => onToggleFolder(folder.id)}
              />
              <span className="tree-ic" aria-hidden="true">
                📁
              </span>
              <span className="tree-name" title={folder.name}>
                {folder.name}
              </span>
            </div>
            {open && (
              <FolderTree
                folderId={folder.id}
                depth={depth + 1}
                folderIds={folderIds}
                fileIds={fileIds}
                onToggleFolder={onToggleFolder}
                onToggleFile={onToggleFile}
              />
            )}
          </div>
        );
      })}
      {listing.files.map((file) => (
        <div key={file.id} className="tree-row" style={{ paddingLeft: leafIndent + 6 }}>
          <input type="checkbox" aria-label={file.name} checked={fileIds.has(file.id)} onChange={() => onToggleFile(file.id)} />
          <span className="tree-ic" aria-hidden="true">
            📄
          </span>
          <span className="tree-name" title={file.name}>
            {file.name}
          </span>
        </div>
      ))}
    </div>
  );
}
