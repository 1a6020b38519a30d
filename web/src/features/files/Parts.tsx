// The smaller pieces of the list area: empty states, the Trash note, the bulk bar and the table of
// folders shared with the user.
import type { ComponentType, ReactNode } from 'react';
import type { FileRecord, FolderRecord, SharedWithMeEntry } from '../../api/records';
import { useMainWindow } from '../../app/context';
import type { Route } from '../../app/routes';
import { formatBytes } from '../../kit/format';
import { ClockIcon, FolderIcon, LinkIcon, PeopleIcon, StarIcon, TrashIcon, type IconProps } from '../../kit/icons';
import { useShown } from './useShown';

const EMPTY_STATES: Partial<Record<Route, { icon: ComponentType<IconProps>; title: string; line: string }>> = {
  files: { icon: FolderIcon, title: 'This folder is empty', line: 'Drag files here, or use Upload.' },
  recent: { icon: ClockIcon, title: 'Nothing opened yet', line: 'Files you open show up here.' },
  starred: { icon: StarIcon, title: 'No starred files', line: 'Star a file to keep it handy.' },
  shared: {
    icon: LinkIcon,
    title: 'Nothing shared yet',
    line: 'Files you share with a link, and folders you share with people, collect here.',
  },
  'shared-with-me': { icon: PeopleIcon, title: 'Nothing shared with you', line: 'Folders others share with you show up here.' },
  trash: { icon: TrashIcon, title: 'Trash is empty', line: 'Files you delete land here first, so you can restore them.' },
};

export function EmptyState({ route }: { route: Route }) {
  const state = EMPTY_STATES[route];
  if (!state) return null;
  const Icon = state.icon;
  return (
    <div className="bk-empty">
      <div className="bk-empty-ic">
        <Icon />
      </div>
      <div className="bk-empty-t">{state.title}</div>
      <div className="bk-empty-s">{state.line}</div>
    </div>
  );
}

/** "3 items · 1.2 MB. Still using …": the count of shown items and the size of the shown files. */
export function trashSummary(folders: readonly FolderRecord[], files: readonly FileRecord[]): string {
  const count = folders.length + files.length;
  const bytes = files.reduce((sum, f) => sum + (f.size || 0), 0);
  const size = bytes > 0 ? ` · ${formatBytes(bytes)}` : '';
  return `${count}${count === 1 ? ' item' : ' items'}${size}. Still using your storage. Empty the Trash to free it up.`;
}

export function TrashNote({ folders, files }: { folders: FolderRecord[]; files: FileRecord[] }) {
  const mw = useMainWindow();
  const shown = folders.length + files.length > 0;
  return (
    <div className="page-intro">
      <div>
        <div className="page-intro-s">Deleted files wait here. They still count toward your storage until you empty the Trash.</div>
        {shown && <div className="trash-note">{trashSummary(folders, files)}</div>}
      </div>
      {shown && mw.hasWindowAction('empty-trash') && (
        <button type="button" className="btn ghost sm danger-text" onClick={() => mw.runWindowAction('empty-trash')}>
          Empty trash
        </button>
      )}
    </div>
  );
}

export function BulkBar({ folders, files }: { folders: FolderRecord[]; files: FileRecord[] }) {
  const mw = useMainWindow();
  const count = folders.length + files.length;
  const items = { folders, files };
  const buttons = [
    { action: 'move' as const, label: 'Move', show: true },
    { action: 'download' as const, label: 'Download', show: true },
    { action: 'compress' as const, label: 'Compress', show: files.length > 0 },
    { action: 'delete' as const, label: 'Delete', show: true },
  ].filter((b) => b.show && mw.hasBulkAction(b.action));
  return (
    <div className="bulkbar" role="toolbar" aria-label="Selection">
      <span className="bulk-count">{count} selected</span>
      {buttons.map((b) => (
        <button key={b.action} type="button" className="btn ghost sm" onClick={() => mw.runBulkAction(b.action, items)}>
          {b.label}
        </button>
      ))}
      <button type="button" className="btn ghost sm" onClick={mw.clearSelection}>
        Clear
      </button>
    </div>
  );
}

/** The table bar's start: the bulk bar over a selection in My files, else what the bar shows anyway. */
export function SelectionBar({ otherwise }: { otherwise: ReactNode }) {
  const mw = useMainWindow();
  const shown = useShown();
  const count = shown.selectedFiles.length + shown.selectedFolders.length;
  if (mw.route !== 'files' || mw.loading || count === 0) return <>{otherwise}</>;
  return <BulkBar folders={shown.selectedFolders} files={shown.selectedFiles} />;
}

function capitalised(role: string): string {
  const lower = role.toLowerCase();
  return lower.charAt(0).toUpperCase() + lower.slice(1);
}

export function SharedWithMeTable({ entries }: { entries: SharedWithMeEntry[] }) {
  const mw = useMainWindow();
  const open = (entry: SharedWithMeEntry) =>
    mw.setFolderPath([{ id: entry.folderId, name: entry.name, parentId: null, shared: false, createdAt: entry.sharedAt }]);
  return (
    <div role="table" aria-label="Shared with me" className="list swm">
      <div role="row" className="lhead">
        <span role="columnheader" className="nm">
          Name
        </span>
        <span role="columnheader" className="col-m">
          Owner
        </span>
        <span role="columnheader" className="col-s">
          Access
        </span>
        <span role="columnheader" />
      </div>
      {entries.map((entry) => (
        <div role="row" className="lrow" key={entry.folderId}>
          <span role="cell" className="nm">
            <span className="fi folder">
              <FolderIcon />
            </span>
            <button type="button" className="fname" title={entry.name} onClick={() => open(entry)}>
              {entry.name}
            </button>
          </span>
          <span role="cell" className="col-m">
            {entry.ownerName}
          </span>
          <span role="cell" className="col-s">
            {capitalised(String(entry.role ?? ''))}
          </span>
          <span role="cell" />
        </div>
      ))}
    </div>
  );
}
