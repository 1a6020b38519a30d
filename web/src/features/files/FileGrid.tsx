// The grid layout: tiles of folders, then of files, each with its "More" menu; large grids draw only
// the rows of tiles near the visible part.
import { memo, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { FileRecord, FolderRecord } from '../../api/records';
import { useMainWindow } from '../../app/context';
import { FileThumb } from '../../kit/FileThumb';
import { formatBytes } from '../../kit/format';
import { FolderIcon, MoreIcon } from '../../kit/icons';
import { MalwareBadge } from '../../kit/MalwareBadge';
import { useWindowedRows } from '../../hooks/useWindowedRows';
import { itemId, itemName, useItemEvents, type Item, type ItemEvents } from './useItemEvents';
import { useSelectAllKey } from './useSelectAllKey';

const Tile = memo(function Tile({ item, events, selected, checkbox }: { item: Item; events: ItemEvents; selected: boolean; checkbox: boolean }) {
  const mw = useMainWindow();
  const trash = mw.route === 'trash';
  const name = itemName(item);
  return (
    <div
      role="gridcell"
      aria-selected={selected}
      aria-label={name}
      tabIndex={0}
      className={selected ? 'gtile sel' : 'gtile'}
      data-id={itemId(item)}
      onClick={(e) => events.onClick(e, item)}
      onDoubleClick={() => events.onDoubleClick(item)}
      onKeyDown={(e) => events.onKeyDown(e, item)}
      onContextMenu={(e) => events.onContextMenu(e, item)}
    >
      {checkbox && (
        <input
          type="checkbox"
          className="gt-check selbox"
          aria-label={`Select ${name}`}
          checked={selected}
          onChange={() => events.onCheck(item)}
          onClick={(e) => e.stopPropagation()}
        />
      )}
      {item.kind === 'folder' ? (
        <div className="gt-ic folder">
          <FolderIcon />
        </div>
      ) : (
        <FileThumb file={item.file} />
      )}
      {trash ? (
        // In the Trash a file's name does nothing, and a press on it does not select.
        <span className="gt-name" title={name} onClick={item.kind === 'file' ? (e) => e.stopPropagation() : undefined}>
          {name}
        </span>
      ) : (
        <button
          type="button"
          className="gt-name"
          title={name}
          onClick={(e) => {
            e.stopPropagation();
            events.open(item);
          }}
        >
          {name}
        </button>
      )}
      <span className="gt-meta">
        {item.kind === 'folder' ? (
          item.folder.size !== undefined && item.folder.size !== null ? formatBytes(item.folder.size) : 'Folder'
        ) : (
          <>
            {formatBytes(item.file.size)}
            <MalwareBadge file={item.file} />
          </>
        )}
      </span>
      <span className="gt-acts" onClick={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
        <button type="button" className="iact" title="More" aria-label={`More actions for ${name}`} onClick={(e) => events.onMore(e, item)}>
          <MoreIcon />
        </button>
      </span>
    </div>
  );
});

/** Grids with more tiles than this draw only the rows of tiles near the visible part. */
export const GRID_WINDOWING_FROM = 300;
const TILE_MIN_WIDTH = 150;
const TILE_GAP = 12;
const GRID_SIDE_PADDING = 4;
const FALLBACK_ROW_HEIGHT = 168;

/** How many tiles fit in a row of the grid's width (its columns repeat at 150 px or more). */
export function gridColumns(width: number): number {
  return Math.max(1, Math.floor((width - GRID_SIDE_PADDING + TILE_GAP) / (TILE_MIN_WIDTH + TILE_GAP)));
}

function Tiles({ items, events }: { items: Item[]; events: ItemEvents }) {
  const mw = useMainWindow();
  const checkbox = mw.route === 'files';
  const body = useRef<HTMLDivElement>(null);
  const windowed = items.length > GRID_WINDOWING_FROM;
  const [shape, setShape] = useState({ columns: 1, rowHeight: FALLBACK_ROW_HEIGHT });
  useLayoutEffect(() => {
    const grid = body.current;
    if (!windowed || !grid) return;
    const measure = () => {
      const columns = gridColumns(grid.clientWidth);
      const tile = grid.querySelector<HTMLElement>('.gtile');
      const rowHeight = (tile?.offsetHeight || FALLBACK_ROW_HEIGHT - TILE_GAP) + TILE_GAP;
      setShape((s) => (s.columns === columns && s.rowHeight === rowHeight ? s : { columns, rowHeight }));
    };
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(grid);
    return () => observer?.disconnect();
  }, [windowed]);
  const rows = Math.ceil(items.length / shape.columns);
  const win = useWindowedRows(body, rows, shape.rowHeight, windowed, '.listwrap');
  const shown = windowed ? items.slice(win.first * shape.columns, win.last * shape.columns) : items;
  return (
    <div
      ref={body}
      className="grid"
      role="row"
      style={windowed ? { paddingTop: 10 + win.padTop, paddingBottom: 10 + win.padBottom } : undefined}
    >
      {shown.map((item) => (
        <Tile key={`${item.kind}:${itemId(item)}`} item={item} events={events} selected={mw.selection.ids.has(itemId(item))} checkbox={checkbox} />
      ))}
    </div>
  );
}

export function FileGrid({ folders, files, orderedIds }: { folders: FolderRecord[]; files: FileRecord[]; orderedIds: string[] }) {
  const events = useItemEvents(orderedIds);
  useSelectAllKey(orderedIds);
  const both = folders.length > 0 && files.length > 0;
  const folderItems = useMemo(() => folders.map((folder): Item => ({ kind: 'folder', folder })), [folders]);
  const fileItems = useMemo(() => files.map((file): Item => ({ kind: 'file', file })), [files]);
  return (
    <div role="grid" aria-label="Files and folders" aria-multiselectable="true">
      {both && <div className="sec-hd first">Folders</div>}
      {folders.length > 0 && <Tiles items={folderItems} events={events} />}
      {both && <div className="sec-hd">Files</div>}
      {files.length > 0 && <Tiles items={fileItems} events={events} />}
    </div>
  );
}
