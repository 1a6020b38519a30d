// One signature request with its signers: download the signed PDF, remind, cancel.
import { useState } from 'react';
import { errorText } from '../../api/client';
import {
  cancelSignatureRequest,
  getSignatureRequest,
  getSignedDocument,
  remindSigners,
  type SignatureRequest,
} from '../../api/collect';
import { openServiceUrl } from '../../app/links';
import { useLoaded } from '../../hooks/useLoaded';
import { LoadFailed } from '../../kit/LoadFailed';
import { Modal } from '../../kit/Modal';
import { detailActions, detailSubLine, recipientState } from './rules';

export interface SignatureDetailProps {
  id: string;
  onChanged: () => void;
}

export function SignatureDetailDialog({ id, onChanged, onClose }: SignatureDetailProps & { onClose: () => void }) {
  const loaded = useLoaded(() => getSignatureRequest(id), id, 'Could not load the request.');
  const request: SignatureRequest | null = loaded.data;
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  async function run(action: () => Promise<unknown>, fallback: string) {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await action();
      loaded.reload();
      onChanged();
    } catch (err) {
      setError(errorText(err, fallback));
    } finally {
      setBusy(false);
    }
  }

  const actions = request ? detailActions(request.status) : null;
  return (
    <Modal label="Signature request" onClose={onClose}>
      {request === null ? (
        <>
          {loaded.error !== null ? (
            <LoadFailed text={loaded.error} onRetry={loaded.reload} busy={loaded.loading} />
          ) : (
            <div className="loading">Loading…</div>
          )}
          <div className="modal-actions">
            <span style={{ flex: 1 }} />
            <button type="button" className="btn ghost" onClick={onClose}>
              Close
            </button>
          </div>
        </>
      ) : (
        <>
          <h2>{request.title}</h2>
          <p className="sub">{detailSubLine(request)}</p>
          {request.message && <p className="sub">{request.message}</p>}
          {error && <div className="form-err">{error}</div>}
          <div className="sec-label">Signers</div>
          <div className="memberlist">
            {(request.recipients ?? []).map((r) => (
              <div key={r.id} className="memberrow">
                <div className="minfo">
                  <div className="mname">{r.name || r.email}</div>
                  {r.name && <div className="memail">{r.email}</div>}
                </div>
                <span className="mini-hint">{recipientState(r)}</span>
              </div>
            ))}
          </div>
          <div className="modal-actions">
            {actions?.download && (
              <button
                type="button"
                className="btn"
                disabled={busy}
                onClick={() => void run(async () => openServiceUrl(await getSignedDocument(id)), 'Not ready yet')}
              >
                Download signed PDF
              </button>
            )}
            {actions?.remind && (
              <button type="button" className="btn ghost" disabled={busy} onClick={() => void run(() => remindSigners(id), 'Could not remind')}>
                Send reminder
              </button>
            )}
            {actions?.cancel && (
              <button
                type="button"
                className="btn ghost danger-text"
                disabled={busy}
                onClick={() => void run(() => cancelSignatureRequest(id), 'Could not cancel')}
              >
                Cancel request
              </button>
            )}
            <span style={{ flex: 1 }} />
            <button type="button" className="btn ghost" onClick={onClose}>
              Close
            </button>
          </div>
        </>
      )}
    </Modal>
  );
}
