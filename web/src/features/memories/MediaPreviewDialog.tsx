// One memory or photo shown large: a playing video or the picture, fitted inside.
import type { MediaItem } from '../../api/records';
import { CloseGlyph } from '../../kit/icons';
import { Modal } from '../../kit/Modal';
import { playsAsVideo } from './rules';

export function MediaPreviewDialog({ item, onClose }: { item: MediaItem | null; onClose: () => void }) {
  if (item === null) return null;
  return (
    <Modal label={`Preview of ${item.name}`} onClose={onClose} className="preview">
      <div className="pv-head">
        <b className="pv-name">{item.name}</b>
        <span style={{ flex: 1 }} />
        <button type="button" className="iact" aria-label="Close" onClick={onClose}>
          <CloseGlyph />
        </button>
      </div>
      <div className="pv-body">
        {playsAsVideo(item) ? <video src={item.url} controls autoPlay /> : <img src={item.url} alt={item.name} />}
      </div>
    </Modal>
  );
}
