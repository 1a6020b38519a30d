// Creating an upload link for one folder: title, optional expiry and file limit, then the link to copy.
import { useState } from 'react';
import { errorText } from '../../api/client';
import { createFileRequest, type FileRequest } from '../../api/collect';
import { useMainWindow } from '../../app/context';
import { openServiceUrl } from '../../app/links';
import { ClipboardButton } from '../../kit/ClipboardButton';
import { Modal } from '../../kit/Modal';
import { localToday, newFileRequest } from './rules';

export interface FileRequestDialogProps {
  folderId: string;
  folderName: string;
}

export function FileRequestDialog({ props, onClose }: { props: unknown; onClose: () => void }) {
  const { folderId, folderName } = props as FileRequestDialogProps;
  const { showNotice } = useMainWindow();
  const [title, setTitle] = useState(`Files for ${folderName}`);
  const [date, setDate] = useState('');
  const [maxFiles, setMaxFiles] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [created, setCreated] = useState<FileRequest | null>(null);

  async function create() {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      setCreated(await createFileRequest(newFileRequest(folderId, title, date, maxFiles)));
      showNotice('Upload link created.');
    } catch (err) {
      setError(errorText(err, 'Could not create the link.'));
    } finally {
      setBusy(false);
    }
  }

  return (
    <Modal label="Request files" onClose={onClose}>
      <h2>Request files</h2>
      <p className="sub">Create a link anyone can use to upload files into “{folderName}”. No account needed to upload.</p>
      {error && <div className="form-err">{error}</div>}
      {created === null ? (
        <>
          <div className="field">
            <label htmlFor="fr-title">Title</label>
            <input id="fr-title" value={title} placeholder="What are you collecting?" onChange={(e) => setTitle(e.target.value)} />
          </div>
          <div className="field">
            <label htmlFor="fr-expiry">Expires (optional)</label>
            <input id="fr-expiry" type="date" min={localToday()} value={date} onChange={(e) => setDate(e.target.value)} />
            <div className="hint">Leave empty for no expiry.</div>
          </div>
          <div className="field">
            <label htmlFor="fr-max">Max files (optional)</label>
            <input id="fr-max" type="number" min={1} placeholder="No limit" value={maxFiles} onChange={(e) => setMaxFiles(e.target.value)} />
          </div>
          <div className="modal-actions">
            <button type="button" className="btn ghost" onClick={onClose}>
              Cancel
            </button>
            <button type="button" className="btn" disabled={busy} onClick={() => void create()}>
              {busy ? 'Creating…' : 'Create link'}
            </button>
          </div>
        </>
      ) : (
        <>
          <div className="field">
            <label htmlFor="fr-link">Upload link</label>
            <div style={{ display: 'flex', gap: 8 }}>
              <input id="fr-link" readOnly value={created.url} onFocus={(e) => e.target.select()} />
              <ClipboardButton text={created.url} />
            </div>
          </div>
          <div className="hint">Share this link. Files people upload land in “{folderName}”.</div>
          <div className="modal-actions">
            <button type="button" className="btn ghost" onClick={() => void openServiceUrl(created.url).catch(() => undefined)}>
              Open link
            </button>
            <span style={{ flex: 1 }} />
            <button type="button" className="btn" onClick={onClose}>
              Done
            </button>
          </div>
        </>
      )}
    </Modal>
  );
}
