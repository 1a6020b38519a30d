// The folder picker of "Move to…": walk the account's folders from My files down and pick where the
// items go. Folders being moved never show, so nothing can be moved into itself.
import { useMemo, useState } from 'react';
import { browseFolder } from '../../api/drive';
import type { FolderRecord } from '../../api/records';
import { FolderIcon } from '../../kit/icons';
import { LoadFailed } from '../../kit/LoadFailed';
import { Modal } from '../../kit/Modal';
import { ROUTE_LABELS } from '../../app/routes';
import { useLoaded } from '../../hooks/useLoaded';

export interface MoveDialogProps {
  count: number;
  excludedFolderIds: readonly string[];
  onClose: () => void;
  /** The picked folder's id, or null for the top of My files. */
  onPick: (folderId: string | null) => void;
}

const ROOT_KEY = '';

export function MoveDialog({ count, excludedFolderIds, onClose, onPick }: MoveDialogProps) {
  const [path, setPath] = useState<FolderRecord[]>([]);
  const current = path.at(-1) ?? null;
  // A new listing for each folder shown; excluded ids are fixed while the picker is open.
  const listing = useLoaded(() => browseFolder(current?.id ?? null), current?.id ?? ROOT_KEY, 'Could not browse.');
  const excluded = useMemo(() => new Set(excludedFolderIds), [excludedFolderIds]);
  const list = listing.data?.folders.filter((f) => !excluded.has(f.id)) ?? null;

  const myFiles = ROUTE_LABELS.files;
  return (
    <Modal label="Move items" onClose={onClose}>
      <h2>
        Move {count} item{count === 1 ? '' : 's'}
      </h2>
      <div className="movecrumbs">
        <button type="button" className="linkbtn" onClick={() => setPath([])}>
          {myFiles}
        </button>
        {path.map((folder, index) => (
          <span key={folder.id}>
            <span className="sep" aria-hidden="true">
              ›
            </span>{' '}
            <button type="button" className="linkbtn" title={folder.name} onClick={() => setPath(path.slice(0, index + 1))}>
              {folder.name}
            </button>
          </span>
        ))}
      </div>
      <div className="movelist">
        {listing.error !== null ? (
          <LoadFailed text={listing.error} onRetry={listing.reload} busy={listing.loading} look="compact" />
        ) : list === null ? (
          <div className="loading">Loading…</div>
        ) : list.length === 0 ? (
          <div className="empty">No subfolders here.</div>
        ) : (
          list.map((folder) => (
            <button key={folder.id} type="button" className="moveitem" title={folder.name} onClick={() => setPath([...path, folder])}>
              <FolderIcon />
              <span className="moveitem-name">{folder.name}</span>
            </button>
          ))
        )}
      </div>
      <div className="modal-actions">
        <button type="button" className="btn ghost" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="btn move-here" onClick={() => onPick(current?.id ?? null)}>
          Move here (<span className="move-here-name">{current?.name ?? myFiles}</span>)
        </button>
      </div>
    </Modal>
  );
}
