// The account's upload links: state, uploads, copy, open and revoke.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../api/client';
import { listFileRequests, revokeFileRequest, type FileRequest } from '../../api/collect';
import { useMainWindow } from '../../app/context';
import { openServiceUrl } from '../../app/links';
import { latestOnly } from '../../hooks/latestOnly';
import { writeClipboard } from '../../kit/ClipboardButton';
import { EmptyBlock } from '../../kit/EmptyBlock';
import { TrashIcon, UploadIcon } from '../../kit/icons';
import { requestCounts, requestName } from './rules';

export const FILE_REQUESTS_INTRO =
  'Links that let anyone upload files into one of your folders. Create one from a folder’s menu (“Request files”).';

interface ListState {
  requests: FileRequest[] | null;
  /** True when the last load failed: the list is then unknown, not empty. */
  failed: boolean;
}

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
  const mw = useMainWindow();
  const { user, session, isCurrentSession, pageReloads } = mw;
  const [list, setList] = useState<ListState>({ requests: null, failed: false });
  const [error, setError] = useState<string | null>(null);
  const loads = useRef(latestOnly());

  const load = useCallback((): Promise<void> => {
    const ticket = loads.current.begin();
    const { epoch } = session;
    const current = () => loads.current.isCurrent(ticket) && isCurrentSession(epoch);
    return listFileRequests().then(
      (requests) => {
        if (!current()) return;
        setList({ requests: Array.isArray(requests) ? requests : [], failed: false });
        setError(null);
      },
      (err: unknown) => {
        if (!current()) return;
        setList({ requests: [], failed: true });
        setError(errorText(err, 'Could not load your file requests.'));
      },
    );
  }, [session, isCurrentSession]);

  useEffect(() => {
    if (user !== null) void load();
  }, [user, load, pageReloads]);

  async function revoke(id: string) {
    try {
      await revokeFileRequest(id);
      await load();
    } catch (err) {
      setError(errorText(err, 'Could not revoke the request.'));
    }
  }

  if (user === null) return <div className="empty">Sign in to manage file requests.</div>;
  const { requests, failed } = list;
  return (
    <>
      <div className="page-intro">
        <div className="page-intro-s">{FILE_REQUESTS_INTRO}</div>
      </div>
      {error && <div className="form-err">{error}</div>}
      {requests === null ? (
        <div className="loading">Loading…</div>
      ) : requests.length === 0 ? (
        failed ? null : (
          <EmptyBlock
            icon={UploadIcon}
            title="No file requests yet"
            text="Open a folder’s menu and choose “Request files” to make an upload link."
          />
        )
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
  return <RequestsOfSession key={session.epoch} />;
}
