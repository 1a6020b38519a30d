// Square tiles of photos and videos; a press opens the item large.
import type { MediaItem } from '../../api/records';
import { isVideoTile } from './rules';

export function MediaGrid({ items, onOpen }: { items: readonly MediaItem[]; onOpen: (item: MediaItem) => void }) {
  return (
    <div className="mem-grid">
      {items.map((item) => (
        <button key={item.id} type="button" className="mem-tile" title={item.name} aria-label={item.name} onClick={() => onOpen(item)}>
          {isVideoTile(item) ? <video src={item.url} muted preload="metadata" /> : <img src={item.url} alt={item.name} loading="lazy" />}
        </button>
      ))}
    </div>
  );
}
