// The signature requests the account has sent, newest as the service orders them.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../api/client';
import { listSignatureRequests, type SignatureRequest } from '../../api/collect';
import { useMainWindow } from '../../app/context';
import { latestOnly } from '../../hooks/latestOnly';
import { EmptyBlock } from '../../kit/EmptyBlock';
import { PencilIcon } from '../../kit/icons';
import { useSignaturesRefresh } from './refresh';
import { cardCounts, signatureStatusLabel, statusColor } from './rules';
import { SignatureDetailDialog } from './SignatureDetailDialog';

export const SIGNATURES_INTRO =
  'Documents you’ve sent for signature. Start one from a PDF’s menu (“Send for signature”); recipients sign on the web.';

function SignaturesOfSession() {
  const { user, session, isCurrentSession, pageReloads } = useMainWindow();
  const refresh = useSignaturesRefresh();
  const [requests, setRequests] = useState<SignatureRequest[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);
  const loads = useRef(latestOnly());

  const load = useCallback((): Promise<void> => {
    const ticket = loads.current.begin();
    const { epoch } = session;
    const current = () => loads.current.isCurrent(ticket) && isCurrentSession(epoch);
    return listSignatureRequests().then(
      (list) => {
        if (!current()) return;
        setRequests(Array.isArray(list) ? list : []);
        setFailed(false);
        setError(null);
      },
      (err: unknown) => {
        if (!current()) return;
        setRequests([]);
        setFailed(true);
        setError(errorText(err, 'Could not load your signature requests.'));
      },
    );
  }, [session, isCurrentSession]);

  useEffect(() => {
    if (user !== null) void load();
  }, [user, load, refresh, pageReloads]);

  if (user === null) return <div className="empty">Sign in to send documents for signature.</div>;
  return (
    <>
      <div className="page-intro">
        <div className="page-intro-s">{SIGNATURES_INTRO}</div>
      </div>
      {error && <div className="form-err">{error}</div>}
      {requests === null ? (
        <div className="loading">Loading…</div>
      ) : requests.length === 0 ? (
        failed ? null : <EmptyBlock icon={PencilIcon} title="No signature requests yet" text="Right-click a PDF and choose “Send for signature”." />
      ) : (
        <div className="bk-list">
          {requests.map((r) => (
            <button key={r.id} type="button" className="bk-card" style={{ textAlign: 'left' }} onClick={() => setOpenId(r.id)}>
              <div className="bk-ic">
                <PencilIcon />
              </div>
              <div className="bk-info">
                <div className="bk-name">{r.title}</div>
                <div className="bk-meta">
                  <span style={{ fontWeight: 650, color: statusColor(r.status) }}>{signatureStatusLabel(r.status)}</span>
                  {cardCounts(r)}
                </div>
              </div>
            </button>
          ))}
        </div>
      )}
      {openId !== null && <SignatureDetailDialog id={openId} onChanged={() => void load()} onClose={() => setOpenId(null)} />}
    </>
  );
}

export function SignaturesPage() {
  const { session } = useMainWindow();
  return <SignaturesOfSession key={session.epoch} />;
}
