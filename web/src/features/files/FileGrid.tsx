// The grid layout: tiles of folders, then of files, each with its "More" menu.
import type { FileRecord, FolderRecord } from '../../api/records';
import { useMainWindow } from '../../app/context';
import { FileThumb } from '../../kit/FileThumb';
import { formatBytes } from '../../kit/format';
import { FolderIcon, MoreIcon } from '../../kit/icons';
import { MalwareBadge } from '../../kit/MalwareBadge';
import { itemId, itemName, useItemEvents, type Item, type ItemEvents } from './useItemEvents';

function Tile({ item, events, selected, checkbox }: { item: Item; events: ItemEvents; selected: boolean; checkbox: boolean }) {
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
        <span className="gt-name" title={name}>
          {name}
        </span>
      ) : (
        <button
          type="button"
          className="gt-name linkbtn"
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
}

export function FileGrid({ folders, files, orderedIds }: { folders: FolderRecord[]; files: FileRecord[]; orderedIds: string[] }) {
  const mw = useMainWindow();
  const events = useItemEvents(orderedIds);
  const both = folders.length > 0 && files.length > 0;
  const checkbox = mw.route === 'files';
  const tiles = (items: Item[]) => (
    <div className="grid" role="row">
      {items.map((item) => (
        <Tile
          key={`${item.kind}:${itemId(item)}`}
          item={item}
          events={events}
          selected={mw.selection.ids.has(itemId(item))}
          checkbox={checkbox}
        />
      ))}
    </div>
  );
  return (
    <div role="grid" aria-label="Files and folders" aria-multiselectable="true">
      {both && <div className="sec-hd first">Folders</div>}
      {folders.length > 0 && tiles(folders.map((folder) => ({ kind: 'folder', folder })))}
      {both && <div className="sec-hd">Files</div>}
      {files.length > 0 && tiles(files.map((file) => ({ kind: 'file', file })))}
    </div>
  );
}
