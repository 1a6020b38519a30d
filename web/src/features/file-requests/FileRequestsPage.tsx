// The account's upload links: state, uploads, copy, open and revoke.
import { useState } from 'react';
import { errorText } from '../../api/client';
import { listFileRequests, revokeFileRequest, type FileRequest } from '../../api/collect';
import { useMainWindow } from '../../app/context';
import { openServiceUrl } from '../../app/links';
import { useLoaded } from '../../hooks/useLoaded';
import { writeClipboard } from '../../kit/ClipboardButton';
import { EmptyBlock } from '../../kit/EmptyBlock';
import { LoadFailed } from '../../kit/LoadFailed';
import { TrashIcon, UploadIcon } from '../../kit/icons';
import { requestCounts, requestName } from './rules';

export const FILE_REQUESTS_INTRO =
  'Links that let anyone upload files into one of your folders. Create one from a folder’s menu (“Request files”).';

function RequestCard({ request, onRevoke }: { request: FileRequest; onRevoke: () => void }) {
  return (
    <div className="bk-card">
      <div className="bk-ic">
        <UploadIcon />
      </div>
      <div className="bk-info">
        <div className="bk-name">{requestName(request)}</div>
        <div className="bk-meta">
          {request.accepting ? (
            <span style={{ color: 'var(--brand)', fontWeight: 650 }}>Active</span>
          ) : (
            <span style={{ color: 'var(--muted)' }}>Closed</span>
          )}
          {requestCounts(request)}
        </div>
      </div>
      <div className="bk-acts">
        <button type="button" className="btn ghost sm" onClick={() => void writeClipboard(request.url)}>
          Copy link
        </button>
        <button type="button" className="btn ghost sm" onClick={() => void openServiceUrl(request.url).catch(() => undefined)}>
          Open
        </button>
        <button type="button" className="iact danger" title="Revoke link" aria-label="Revoke link" onClick={onRevoke}>
          <TrashIcon />
        </button>
      </div>
    </div>
  );
}

function RequestsOfSession() {
  const { pageReloads } = useMainWindow();
  // Each Refresh loads again; the list shown stays until the new one lands.
  const list = useLoaded(listFileRequests, 'requests', 'Could not load your file requests.', pageReloads);
  const [error, setError] = useState<string | null>(null);

  async function revoke(id: string) {
    try {
      await revokeFileRequest(id);
      setError(null);
      list.reload();
    } catch (err) {
      setError(errorText(err, 'Could not revoke the request.'));
    }
  }

  const requests = Array.isArray(list.data) ? list.data : list.data === null ? null : [];
  return (
    <>
      <div className="page-intro">
        <div className="page-intro-s">{FILE_REQUESTS_INTRO}</div>
      </div>
      {error && <div className="form-err">{error}</div>}
      {list.error !== null ? (
        <LoadFailed text={list.error} onRetry={list.reload} busy={list.loading} />
      ) : requests === null ? (
        <div className="loading">Loading…</div>
      ) : requests.length === 0 ? (
        <EmptyBlock
          icon={UploadIcon}
          title="No file requests yet"
          text="Open a folder’s menu and choose “Request files” to make an upload link."
        />
      ) : (
        <div className="bk-list" style={{ marginTop: 14 }}>
          {requests.map((request) => (
            <RequestCard key={request.id} request={request} onRevoke={() => void revoke(request.id)} />
          ))}
        </div>
      )}
    </>
  );
}

/** Drawn afresh per session, so nothing of another account's list ever shows. */
export function FileRequestsPage() {
  const { session } = useMainWindow();
  if (session.user === null) return <div className="empty">Sign in to manage file requests.</div>;
  return <RequestsOfSession key={session.epoch} />;
}
