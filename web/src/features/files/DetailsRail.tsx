// The details rail beside the list while something is selected: one file, one folder, or a summary.
import type { ReactNode } from 'react';
import type { FileRecord, FolderRecord } from '../../api/records';
import { useMainWindow } from '../../app/context';
import { ROUTE_LABELS } from '../../app/routes';
import { useScreens } from '../../app/screens';
import { FileThumb } from '../../kit/FileThumb';
import { LoadFailed } from '../../kit/LoadFailed';
import { KIND_LABELS, fileKind } from '../../kit/fileKind';
import { formatBytes, formatDate } from '../../kit/format';
import { useShownAfter } from '../../hooks/useShownAfter';
import { useShown } from './useShown';

function Frame({ title, children }: { title: string; children: ReactNode }) {
  const mw = useMainWindow();
  return (
    <aside className="drail" aria-label="Details">
      <div className="drail-h">
        <span>{title}</span>
        <button type="button" className="drail-x" title="Clear selection" aria-label="Clear selection" onClick={mw.clearSelection}>
          ✕
        </button>
      </div>
      {children}
    </aside>
  );
}

function Facts({ rows }: { rows: [string, string][] }) {
  return (
    <dl className="drail-dl">
      {rows.map(([label, value]) => (
        <div key={label}>
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function useWhere(): [string, string][] {
  const mw = useMainWindow();
  if (mw.route !== 'files') return [];
  return [['In', [ROUTE_LABELS.files, ...mw.folderPath.map((f) => f.name)].join(' / ')]];
}

function FolderDetails({ folder, extra }: { folder: FolderRecord; extra: ReactNode }) {
  const mw = useMainWindow();
  const where = useWhere();
  const target = { kind: 'folder' as const, folder };
  return (
    <Frame title="Folder">
      <div className="drail-name" title={folder.name}>
        {folder.name}
      </div>
      <Facts
        rows={[
          ['Kind', 'Folder'],
          ['Size', folder.size !== undefined && folder.size !== null ? formatBytes(folder.size) : '—'],
          ...where,
          ['Added', formatDate(folder.createdAt)],
        ]}
      />
      <div className="drail-acts">
        <button type="button" onClick={() => mw.openFolder(folder)}>
          Open
        </button>
        {mw.hasItemAction('share') && (
          <button type="button" onClick={() => mw.runItemAction('share', target)}>
            Share a link
          </button>
        )}
      </div>
      {extra}
    </Frame>
  );
}

function FileDetails({ file, extra }: { file: FileRecord; extra: ReactNode }) {
  const mw = useMainWindow();
  const where = useWhere();
  const pinned = mw.pinnedIds.has(file.id);
  const target = { kind: 'file' as const, file };
  const rows: [string, string][] = [
    ['Kind', KIND_LABELS[fileKind(file)]],
    ['Size', formatBytes(file.size)],
    ...where,
    ['Added', formatDate(file.createdAt)],
    ['Availability', pinned ? 'Kept offline' : 'On demand'],
    ['Shared', file.shared ? 'Yes, via a link' : 'No'],
  ];
  if (file.starred) rows.push(['Starred', 'Yes']);
  if (file.scanStatus === 'infected') rows.push(['Scan', 'Blocked: malware found']);
  const buttons: { label: string; action: Parameters<typeof mw.runItemAction>[0] }[] = [
    { label: 'Open', action: 'preview' },
    { label: file.shared ? 'Manage link' : 'Share a link', action: 'share' },
    { label: 'Download', action: 'download' },
    pinned ? { label: 'Make on demand', action: 'make-on-demand' } : { label: 'Keep offline', action: 'keep-offline' },
  ];
  return (
    <Frame title="Details">
      <div className="drail-thumb">
        <FileThumb file={file} />
      </div>
      <div className="drail-name" title={file.name}>
        {file.name}
      </div>
      <div className="drail-mime">{file.mimeType || 'Unknown type'}</div>
      <Facts rows={rows} />
      <div className="drail-acts">
        {buttons
          .filter((b) => mw.hasItemAction(b.action))
          .map((b) => (
            <button key={b.label} type="button" onClick={() => mw.runItemAction(b.action, target)}>
              {b.label}
            </button>
          ))}
      </div>
      {extra}
    </Frame>
  );
}

/**
 * The rail comes in this long after a selection begins: longer than the desktop's double-click time
 * (400 ms by default, 500 at most in common settings), so the second click of a double-click lands
 * on the row it was aimed at, not on the rail taking the right of the window.
 */
export const RAIL_DELAY_MS = 500;

export function DetailsRail() {
  const mw = useMainWindow();
  const shown = useShown();
  const { railSections } = useScreens();
  const { selectedFiles: files, selectedFolders: folders } = shown;
  // The list could not be loaded again: the selection stays, and the rail says why it cannot show it.
  const failed = mw.viewFailure !== null && mw.selection.ids.size > 0;
  const count = files.length + folders.length;
  const visible = useShownAfter(count > 0 || failed, RAIL_DELAY_MS);
  if (!visible) return null;
  if (failed) {
    return (
      <Frame title="Details">
        <LoadFailed text={mw.viewFailure ?? ''} onRetry={() => void mw.loadView()} busy={mw.viewBusy} look="compact" />
      </Frame>
    );
  }
  const extra = railSections.map((s) => <div key={s.id}>{s.render({ files, folders })}</div>);
  if (count === 1) {
    const [file] = files;
    const [folder] = folders;
    if (file) return <FileDetails file={file} extra={extra} />;
    if (folder) return <FolderDetails folder={folder} extra={extra} />;
  }
  const bytes = files.reduce((sum, f) => sum + (f.size || 0), 0) + folders.reduce((sum, f) => sum + (f.size || 0), 0);
  return (
    <Frame title="Selection">
      <div className="drail-multi">
        <b>{count}</b> items
        {bytes > 0 && <span> {formatBytes(bytes)}</span>}
      </div>
      <div className="drail-note">Use the bar above the list to move, download or delete them together.</div>
      {extra}
    </Frame>
  );
}
