// The signature requests the account has sent, newest as the service orders them.
import { useState } from 'react';
import { listSignatureRequests } from '../../api/collect';
import { useMainWindow } from '../../app/context';
import { useLoaded } from '../../hooks/useLoaded';
import { EmptyBlock } from '../../kit/EmptyBlock';
import { LoadFailed } from '../../kit/LoadFailed';
import { PencilIcon } from '../../kit/icons';
import { useSignaturesRefresh } from './refresh';
import { cardCounts, signatureStatusLabel, statusColor } from './rules';
import { SignatureDetailDialog } from './SignatureDetailDialog';

export const SIGNATURES_INTRO =
  'Documents you’ve sent for signature. Start one from a PDF’s menu (“Send for signature”); recipients sign on the web.';

function SignaturesOfSession() {
  const { pageReloads } = useMainWindow();
  const refresh = useSignaturesRefresh();
  // A Refresh or a new request sent loads again; the list shown stays until the new one lands.
  const list = useLoaded(listSignatureRequests, 'signatures', 'Could not load your signature requests.', `${pageReloads}:${refresh}`);
  const [openId, setOpenId] = useState<string | null>(null);
  const requests = Array.isArray(list.data) ? list.data : list.data === null ? null : [];

  return (
    <>
      <div className="page-intro">
        <div className="page-intro-s">{SIGNATURES_INTRO}</div>
      </div>
      {list.error !== null ? (
        <LoadFailed text={list.error} onRetry={list.reload} busy={list.loading} />
      ) : requests === null ? (
        <div className="loading">Loading…</div>
      ) : requests.length === 0 ? (
        <EmptyBlock icon={PencilIcon} title="No signature requests yet" text="Right-click a PDF and choose “Send for signature”." />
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
      {openId !== null && <SignatureDetailDialog id={openId} onChanged={list.reload} onClose={() => setOpenId(null)} />}
    </>
  );
}

export function SignaturesPage() {
  const { session } = useMainWindow();
  if (session.user === null) return <div className="empty">Sign in to send documents for signature.</div>;
  return <SignaturesOfSession key={session.epoch} />;
}
