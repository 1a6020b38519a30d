// One file shown inside the window from the download address the service hands out: pictures, PDF
// documents, video and audio; other types get a sentence and the Download button.
import { OfflineError } from '../../api/client';
import { getDownloadUrl } from '../../api/drive';
import type { FileRecord } from '../../api/records';
import { safeServiceUrl } from '../../kit/links';
import { LoadFailed } from '../../kit/LoadFailed';
import { Modal } from '../../kit/Modal';
import { useLoaded } from '../../hooks/useLoaded';
import { previewKind } from './previewKind';

export interface PreviewDialogProps {
  file: Pick<FileRecord, 'id' | 'name' | 'mimeType'>;
  onClose: () => void;
  onDownload: () => void;
}

export const PREVIEW_FAILED = 'Could not load a preview for this file.';
export const PREVIEW_UNSUPPORTED = 'Preview isn’t available for this file type. Use Download to open it.';

// The frame shows a document from the object storage, which the app does not control: it may not
// save, submit forms, open windows or dialogs, or navigate the window's page. WebKitGTK's PDF viewer
// inside it needs its scripts and its own origin (the storage's, never the app's); the shell lets a
// frame show PDF documents only, so no other page's script ever runs there.
const FRAME_SANDBOX = 'allow-scripts allow-same-origin';

function PreviewBody({ file, url }: { file: PreviewDialogProps['file']; url: string }) {
  switch (previewKind(file)) {
    case 'image':
      return <img className="pv-img" src={url} alt={file.name} />;
    case 'pdf':
      return <iframe className="pv-frame" src={url} title={file.name} sandbox={FRAME_SANDBOX} />;
    case 'video':
      return <video className="pv-video" src={url} controls autoPlay />;
    case 'audio':
      return <audio className="pv-audio" src={url} controls autoPlay />;
    default:
      return <div className="empty">{PREVIEW_UNSUPPORTED}</div>;
  }
}

/** The address to show: an unreachable service says so; any other failure is the preview's own sentence. */
function previewAddress(fileId: string): Promise<string> {
  return getDownloadUrl(fileId).catch((err: unknown) => {
    throw err instanceof OfflineError ? err : new Error(PREVIEW_FAILED);
  });
}

export function PreviewDialog({ file, onClose, onDownload }: PreviewDialogProps) {
  const address = useLoaded(() => previewAddress(file.id), file.id, PREVIEW_FAILED);
  // Only an address the page may load (https, or the local test service) is shown.
  const url = address.data === null ? null : safeServiceUrl(address.data);

  return (
    <Modal label={`Preview of ${file.name}`} onClose={onClose} className="preview">
      <div className="pv-head">
        <div className="pv-name" title={file.name}>
          {file.name}
        </div>
        <div className="grow" />
        <button type="button" className="btn ghost sm" onClick={onDownload}>
          Download
        </button>
        <button type="button" className="btn ghost sm" onClick={onClose}>
          Close
        </button>
      </div>
      <div className="pv-body">
        {address.error !== null ? (
          <LoadFailed text={address.error} onRetry={address.reload} busy={address.loading} />
        ) : address.data === null ? (
          <div className="loading">Loading…</div>
        ) : url ? (
          <PreviewBody file={file} url={url} />
        ) : (
          <div className="empty">{PREVIEW_FAILED}</div>
        )}
      </div>
    </Modal>
  );
}
