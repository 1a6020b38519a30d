// The list layout: a sortable header and one row per folder and file; long lists draw only the rows
// near the visible part.
import { memo, useMemo, useRef, type ReactNode } from 'react';
import type { FileRecord, FolderRecord } from '../../api/records';
import type { ItemAction } from '../../app/actions';
import { useMainWindow, type SortKey } from '../../app/context';
import type { Route } from '../../app/routes';
import { KIND_LABELS, fileKind } from '../../kit/fileKind';
import { formatBytes, formatDate } from '../../kit/format';
import { DownloadIcon, FileIcon, FolderIcon, LinkIcon, MoreIcon, RestoreIcon, TrashIcon } from '../../kit/icons';
import { MalwareBadge } from '../../kit/MalwareBadge';
import { useWindowedRows } from '../../hooks/useWindowedRows';
import { nextSort } from './arrange';
import { allShownSelected, toggleAll } from './selection';
import { fileItem, folderItem, itemId, itemName, useItemEvents, type Item, type ItemEvents } from './useItemEvents';
import { useSelectAllKey } from './useSelectAllKey';

export const LIST_ROW_HEIGHT = 48;
/** Lists longer than this draw only their visible rows. */
export const WINDOWING_FROM = 150;

type Row = { type: 'section'; label: 'Folders' | 'Files'; first: boolean } | { type: 'item'; item: Item };

const FOLDERS_SECTION: Row = { type: 'section', label: 'Folders', first: true };
const FILES_SECTION: Row = { type: 'section', label: 'Files', first: false };

/** How many rows the list has: the items, and the two section rows when folders and files both show. */
function rowCount(folders: readonly FolderRecord[], files: readonly FileRecord[]): number {
  const both = folders.length > 0 && files.length > 0;
  return folders.length + files.length + (both ? 2 : 0);
}

/**
 * Row `index` of the list, made when it is drawn: a list of 100,000 items draws a few dozen rows, so
 * nothing is made for the others.
 */
function rowAt(folders: readonly FolderRecord[], files: readonly FileRecord[], index: number): Row {
  if (folders.length > 0 && files.length > 0) {
    if (index === 0) return FOLDERS_SECTION;
    if (index <= folders.length) return { type: 'item', item: folderItem(folders[index - 1]!) };
    if (index === folders.length + 1) return FILES_SECTION;
    return { type: 'item', item: fileItem(files[index - folders.length - 2]!) };
  }
  return index < folders.length
    ? { type: 'item', item: folderItem(folders[index]!) }
    : { type: 'item', item: fileItem(files[index - folders.length]!) };
}

function SortHeader({ label, sortKey, className }: { label: string; sortKey: SortKey; className?: string }) {
  const { prefs, setPrefs } = useMainWindow();
  const active = prefs.sortKey === sortKey;
  const arrow = active ? (prefs.sortDir === 1 ? ' ↑' : ' ↓') : '';
  const sort = active ? (prefs.sortDir === 1 ? 'ascending' : 'descending') : 'none';
  return (
    <span role="columnheader" aria-sort={sort} className={className}>
      <button type="button" className="sorth" onClick={() => setPrefs(nextSort(prefs, sortKey))}>
        {label}
        {arrow}
      </button>
    </span>
  );
}

/**
 * What every row needs of the window, made once per list: rows take it as a property and do not
 * follow the whole window's state, so a row is drawn again only when its own item or state changes.
 */
interface RowContext {
  route: Route;
  checkboxes: boolean;
  has: Record<'restore' | 'delete-forever' | 'download' | 'share', boolean>;
  run: (action: ItemAction, item: Item) => void;
}

function RowActions({ item, events, ctx }: { item: Item; events: ItemEvents; ctx: RowContext }) {
  const buttons: ReactNode[] = [];
  const stop = (run: () => void) => (e: React.MouseEvent) => {
    e.stopPropagation();
    run();
  };
  if (ctx.route === 'trash') {
    if (ctx.has.restore)
      buttons.push(
        <button key="restore" type="button" className="iact" title="Restore" aria-label={`Restore ${itemName(item)}`} onClick={stop(() => ctx.run('restore', item))}>
          <RestoreIcon />
        </button>,
      );
    if (ctx.has['delete-forever'])
      buttons.push(
        <button key="forever" type="button" className="iact danger" title="Delete forever" aria-label={`Delete ${itemName(item)} forever`} onClick={stop(() => ctx.run('delete-forever', item))}>
          <TrashIcon />
        </button>,
      );
  } else {
    if (item.kind === 'file' && ctx.has.download)
      buttons.push(
        <button key="download" type="button" className="iact" title="Download" aria-label={`Download ${itemName(item)}`} onClick={stop(() => ctx.run('download', item))}>
          <DownloadIcon />
        </button>,
      );
    if (ctx.has.share) {
      const shared = item.kind === 'file' ? item.file.shared === true : item.folder.shared === true;
      const title = item.kind === 'file' && shared ? 'Shared: manage link' : 'Share';
      buttons.push(
        <button key="share" type="button" className={item.kind === 'file' && shared ? 'iact pinned' : 'iact'} title={title} aria-label={`${title}: ${itemName(item)}`} onClick={stop(() => ctx.run('share', item))}>
          <LinkIcon />
        </button>,
      );
    }
  }
  buttons.push(
    <button key="more" type="button" className="iact" title="More" aria-label={`More actions for ${itemName(item)}`} onClick={(e) => events.onMore(e, item)}>
      <MoreIcon />
    </button>,
  );
  return (
    <span className="rowacts" role="gridcell" onClick={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
      {buttons}
    </span>
  );
}

const ItemRow = memo(function ItemRow({ item, events, selected, pinned, ctx, windowed }: { item: Item; events: ItemEvents; selected: boolean; pinned: boolean; ctx: RowContext; windowed: boolean }) {
  const { checkboxes } = ctx;
  const trash = ctx.route === 'trash';
  const name = itemName(item);
  const checkbox = checkboxes && (
    <input
      type="checkbox"
      className="selbox"
      aria-label={`Select ${name}`}
      checked={selected}
      onChange={() => events.onCheck(item)}
      onClick={(e) => e.stopPropagation()}
    />
  );
  let cells: ReactNode;
  if (item.kind === 'folder') {
    const { folder } = item;
    cells = (
      <>
        <span className="nm" role="gridcell">
          {checkbox}
          <span className="fi folder">
            <FolderIcon />
          </span>
          {trash ? (
            <span className="fname" title={folder.name}>
              {folder.name}
            </span>
          ) : (
            <button
              type="button"
              className="fname"
              title={folder.name}
              onClick={(e) => {
                e.stopPropagation();
                events.open(item);
              }}
            >
              {folder.name}
            </button>
          )}
        </span>
        <span className="col-k" role="gridcell">
          Folder
        </span>
        <span className="col-loc" role="gridcell" />
        <span className="col-m" role="gridcell">
          {formatDate(folder.createdAt)}
        </span>
        <span className="col-s" role="gridcell">
          {folder.size !== undefined && folder.size !== null ? formatBytes(folder.size) : '—'}
        </span>
      </>
    );
  } else {
    const { file } = item;
    cells = (
      <>
        <span className="nm" role="gridcell">
          {checkbox}
          <span className="fi file">
            <FileIcon />
          </span>
          <span className="fname" title={file.name}>
            {file.name}
          </span>
          <MalwareBadge file={file} />
        </span>
        <span className="col-k" role="gridcell">
          {KIND_LABELS[fileKind(file)]}
        </span>
        <span className="col-loc" role="gridcell">
          <span className={pinned ? 'loc here' : 'loc cloud'}>{pinned ? 'Offline' : 'On demand'}</span>
        </span>
        <span className="col-m" role="gridcell">
          {formatDate(file.createdAt)}
        </span>
        <span className="col-s" role="gridcell">
          {formatBytes(file.size)}
        </span>
      </>
    );
  }
  return (
    <div
      role="row"
      aria-selected={selected}
      aria-label={name}
      tabIndex={0}
      className={selected ? 'lrow sel' : 'lrow'}
      style={windowed ? { height: LIST_ROW_HEIGHT, boxSizing: 'border-box' } : undefined}
      data-id={itemId(item)}
      onClick={(e) => events.onClick(e, item)}
      onDoubleClick={() => events.onDoubleClick(item)}
      onKeyDown={(e) => events.onKeyDown(e, item)}
      onContextMenu={(e) => events.onContextMenu(e, item)}
    >
      {cells}
      <RowActions item={item} events={events} ctx={ctx} />
    </div>
  );
});

export function FileList({ folders, files, orderedIds }: { folders: FolderRecord[]; files: FileRecord[]; orderedIds: string[] }) {
  const mw = useMainWindow();
  const events = useItemEvents(orderedIds);
  useSelectAllKey(orderedIds);
  const count = rowCount(folders, files);
  const windowed = count > WINDOWING_FROM;
  const body = useRef<HTMLDivElement>(null);
  const win = useWindowedRows(body, count, LIST_ROW_HEIGHT, windowed, '.listwrap');
  const rows: Row[] = [];
  for (let index = win.first; index < win.last; index += 1) rows.push(rowAt(folders, files, index));
  const checkboxes = mw.route === 'files';
  const { route, hasItemAction, runItemAction } = mw;
  const canRestore = hasItemAction('restore');
  const canDeleteForever = hasItemAction('delete-forever');
  const canDownload = hasItemAction('download');
  const canShare = hasItemAction('share');
  const ctx = useMemo<RowContext>(
    () => ({
      route,
      checkboxes,
      has: { restore: canRestore, 'delete-forever': canDeleteForever, download: canDownload, share: canShare },
      run: runItemAction,
    }),
    [route, checkboxes, canRestore, canDeleteForever, canDownload, canShare, runItemAction],
  );
  const allSelected = allShownSelected(mw.selection, orderedIds);
  return (
    <div role="grid" aria-label="Files and folders" aria-multiselectable="true" aria-rowcount={count + 1} className="list flist">
      <div role="row" className="lhead">
        <span role="columnheader" className="nm">
          {checkboxes && (
            <input
              type="checkbox"
              className="selbox"
              aria-label="Select all"
              checked={allSelected}
              onChange={() => mw.setSelection(toggleAll(mw.selection, orderedIds))}
            />
          )}
          <SortHeader label="Name" sortKey="name" />
        </span>
        <span role="columnheader" className="col-k">
          Kind
        </span>
        <span role="columnheader" className="col-loc">
          Availability
        </span>
        <SortHeader label="Added" sortKey="date" className="col-m" />
        <SortHeader label="Size" sortKey="size" className="col-s" />
        <span role="columnheader" />
      </div>
      <div ref={body} role="rowgroup" style={windowed ? { paddingTop: win.padTop, paddingBottom: win.padBottom } : undefined}>
        {rows.map((row) =>
          row.type === 'section' ? (
            <div
              key={`sec:${row.label}`}
              role="row"
              className={row.first ? 'list-sec first' : 'list-sec'}
              style={windowed ? { height: LIST_ROW_HEIGHT, boxSizing: 'border-box' } : undefined}
            >
              <span role="columnheader">{row.label}</span>
            </div>
          ) : (
            <ItemRow
              key={`${row.item.kind}:${itemId(row.item)}`}
              item={row.item}
              events={events}
              selected={mw.selection.ids.has(itemId(row.item))}
              pinned={row.item.kind === 'file' && mw.pinnedIds.has(row.item.file.id)}
              ctx={ctx}
              windowed={windowed}
            />
          ),
        )}
      </div>
    </div>
  );
}
