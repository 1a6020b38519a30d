// One signature request with its signers: download the signed PDF, remind, cancel.
import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../../api/client';
import {
  cancelSignatureRequest,
  getSignatureRequest,
  getSignedDocument,
  remindSigners,
  type SignatureRequest,
} from '../../api/collect';
import { openServiceUrl } from '../../app/links';
import { Modal } from '../../kit/Modal';
import { detailActions, detailSubLine, recipientState } from './rules';

export interface SignatureDetailProps {
  id: string;
  onChanged: () => void;
}

export function SignatureDetailDialog({ id, onChanged, onClose }: SignatureDetailProps & { onClose: () => void }) {
  const [request, setRequest] = useState<SignatureRequest | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const load = useCallback(
    () =>
      getSignatureRequest(id).then(
        (r) => {
          setRequest(r);
          setLoadError(null);
        },
        (err: unknown) => setLoadError(errorText(err, 'Could not load the request.')),
      ),
    [id],
  );

  useEffect(() => {
    void load();
  }, [load]);

  async function run(action: () => Promise<unknown>, fallback: string) {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await action();
      void load();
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
        <div className="loading">{loadError ?? 'Loading…'}</div>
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
