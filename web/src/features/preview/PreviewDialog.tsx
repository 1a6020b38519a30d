// One file shown inside the window from the download address the service hands out: pictures, PDF
// documents, video and audio; other types get a sentence and the Download button.
import { useEffect, useState } from 'react';
import { getDownloadUrl } from '../../api/drive';
import type { FileRecord } from '../../api/records';
import { safeServiceUrl } from '../../kit/links';
import { Modal } from '../../kit/Modal';
import { useMounted } from '../../hooks/useLatestOnly';
import { previewKind } from './previewKind';

export interface PreviewDialogProps {
  file: Pick<FileRecord, 'id' | 'name' | 'mimeType'>;
  onClose: () => void;
  onDownload: () => void;
}

type Source = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; url: string };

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

export function PreviewDialog({ file, onClose, onDownload }: PreviewDialogProps) {
  const [source, setSource] = useState<Source>({ state: 'loading' });
  const mounted = useMounted();

  useEffect(() => {
    getDownloadUrl(file.id).then(
      (value) => {
        if (!mounted()) return;
        // Only an address the page may load (https, or the local test service) is shown.
        const url = safeServiceUrl(value);
        setSource(url ? { state: 'ready', url } : { state: 'failed' });
      },
      () => {
        if (mounted()) setSource({ state: 'failed' });
      },
    );
    // The address is asked for once, when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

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
        {source.state === 'loading' && <div className="loading">Loading…</div>}
        {source.state === 'failed' && <div className="empty">{PREVIEW_FAILED}</div>}
        {source.state === 'ready' && <PreviewBody file={file} url={source.url} />}
      </div>
    </Modal>
  );
}
