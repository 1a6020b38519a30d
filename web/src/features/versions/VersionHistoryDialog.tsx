// The earlier versions of one file that the service keeps: download, restore or delete each.
import { useState } from 'react';
import { errorText } from '../../api/client';
import { deleteVersion, listVersions, restoreVersion } from '../../api/library';
import type { FileVersion, VersionList } from '../../api/records';
import { formatBytes, formatDateTime } from '../../kit/format';
import { LoadFailed } from '../../kit/LoadFailed';
import { Modal } from '../../kit/Modal';
import { useLoaded } from '../../hooks/useLoaded';
import { useMounted } from '../../hooks/useLatestOnly';

export interface VersionHistoryDialogProps {
  file: { id: string; name: string };
  onClose: () => void;
  /** The file's current content changed: the main window reloads its view. */
  onChanged: () => void;
  onDownload: (version: FileVersion) => void;
}

export function VersionHistoryDialog({ file, onClose, onChanged, onDownload }: VersionHistoryDialogProps) {
  // Restores and deletes may finish out of order: only the newest load is shown.
  const history = useLoaded(() => listVersions(file.id), file.id, 'Could not load version history.');
  // The failure of a restore or a delete; a list that could not be loaded is said in its place.
  const [error, setError] = useState<string | null>(null);
  // Several versions may be busy at once (a restore of one while another is deleted).
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const mounted = useMounted();
  const list: VersionList | null = history.data;

  const mark = (id: string, on: boolean) =>
    setBusy((prev) => {
      const next = new Set(prev);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const change = async (version: FileVersion, kind: 'restore' | 'delete') => {
    mark(version.id, true);
    setError(null);
    try {
      if (kind === 'restore') await restoreVersion(file.id, version.id);
      else await deleteVersion(file.id, version.id);
      if (kind === 'restore') onChanged();
      if (mounted()) history.reload();
    } catch (err) {
      const fallback = kind === 'restore' ? 'Could not restore that version.' : 'Could not delete that version.';
      if (mounted()) setError(errorText(err, fallback));
    } finally {
      if (mounted()) mark(version.id, false);
    }
  };

  const versions = list?.versions ?? [];
  return (
    <Modal label="Version history" onClose={onClose} className="wide">
      <h2>Version history</h2>
      <div className="ver-file">{file.name}</div>
      {error && (
        <div className="ver-err" role="alert">
          {error}
        </div>
      )}
      {history.error !== null ? (
        <LoadFailed text={history.error} onRetry={history.reload} busy={history.loading} look="compact" />
      ) : list === null ? (
        <div className="loading">Loading…</div>
      ) : (
        <>
          <p className="hint">
            Kept for {list.retentionDays} days. Restoring makes that version current (the current one is saved as a
            version first).
          </p>
          <div className="ver-list">
            <div className="ver-row">
              <div className="ver-main">
                <b>Current</b> · {formatBytes(list.current?.size ?? 0)}
              </div>
              <span className="ver-date">{formatDateTime(list.current?.updatedAt)}</span>
            </div>
            {versions.length === 0 ? (
              <div className="ver-row hint">No earlier versions yet.</div>
            ) : (
              versions.map((version) => (
                <div className="ver-row" key={version.id}>
                  <div className="ver-main">
                    <div>
                      {formatBytes(version.size)}
                      {version.label ? ` · ${version.label}` : ''}
                    </div>
                    <div className="ver-date">{formatDateTime(version.versionedAt)}</div>
                  </div>
                  <div className="ver-acts">
                    <button type="button" className="btn ghost sm" onClick={() => onDownload(version)}>
                      Download
                    </button>
                    <button
                      type="button"
                      className="btn ghost sm"
                      disabled={busy.has(version.id)}
                      onClick={() => void change(version, 'restore')}
                    >
                      Restore
                    </button>
                    <button
                      type="button"
                      className="btn ghost sm"
                      disabled={busy.has(version.id)}
                      onClick={() => void change(version, 'delete')}
                    >
                      Delete
                    </button>
                  </div>
                </div>
              ))
            )}
          </div>
        </>
      )}
      <div className="modal-actions">
        <button type="button" className="btn" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
