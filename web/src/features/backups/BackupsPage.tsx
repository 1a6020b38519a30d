// The Backups view: one card per backed-up folder with its last result or live progress, and the
// controls to add folders, run them all, pause or resume one, and take one off the list.
import { useMainWindow } from '../../app/context';
import { currentToken } from '../../api/client';
import { EmptyBlock } from '../../kit/EmptyBlock';
import { FolderIcon, TrashIcon, UploadIcon } from '../../kit/icons';
import { addBackupSource, removeBackupSource, runBackups, setBackupPaused } from '../../native/commands';
import { openDialog } from '../../native/plugins';
import type { BackupSource, BackupStatus } from '../../native/records';
import { addBackupFolders, backupMeta, BACKUP_PICKER_TITLE, folderCountLabel, ownSources } from './rules';

export const BACKUPS_INTRO =
  'Copy folders from this computer to your Korvane Drive and keep them backed up automatically. One-way: your local files never move.';

function useBackupActions() {
  const mw = useMainWindow();
  // The "Backing up…" toast stays as long as every toast, also when the run ends at once (a small
  // folder): the card's line says how it went.
  const { reloadBackupSources: refresh, showNotice } = mw;
  // Folders belong to the account signed in when they were added; only its token runs them.
  const account = mw.user?.email;
  return {
    addFolders: () =>
      addBackupFolders({
        pick: () => openDialog({ directory: true, multiple: true, title: BACKUP_PICKER_TITLE }),
        token: currentToken,
        add: (token, path) => addBackupSource(token, path, account),
        notice: showNotice,
        refresh,
      }),
    // A run of a source that is still going is dropped natively; its row keeps the running line.
    backUpNow: () => {
      const token = currentToken();
      if (token !== null) runBackups(token, account).catch(() => undefined);
    },
    togglePaused: (source: BackupSource) =>
      setBackupPaused(source.id, !source.paused).then(refresh, refresh),
    remove: (source: BackupSource) => removeBackupSource(source.id).then(refresh, refresh),
  };
}

function BackupCard({ source, status, actions }: { source: BackupSource; status: BackupStatus | undefined; actions: ReturnType<typeof useBackupActions> }) {
  const meta = backupMeta(source, status);
  return (
    <div className="bk-card" data-source={source.id}>
      <div className="bk-ic">
        <FolderIcon />
      </div>
      <div className="bk-info">
        <div className="bk-name">{source.name}</div>
        <div className="bk-path" title={source.path}>
          {source.path}
        </div>
        <div className="bk-meta">
          {meta.upToDate && (
            <>
              <span style={{ color: 'var(--brand)', fontWeight: 650 }}>Up to date</span>
              {' · '}
            </>
          )}
          {meta.text}
          {meta.error && <span style={{ color: 'var(--red)' }}> · error</span>}
          {meta.paused && ' · paused'}
        </div>
      </div>
      <div className="bk-acts">
        <button
          type="button"
          className="iact"
          title={source.paused ? 'Resume' : 'Pause'}
          aria-label={source.paused ? 'Resume' : 'Pause'}
          onClick={() => void actions.togglePaused(source)}
        >
          {source.paused ? '▶' : '⏸'}
        </button>
        <button
          type="button"
          className="iact danger"
          title="Remove from backups (keeps the cloud copy)"
          aria-label="Remove from backups (keeps the cloud copy)"
          onClick={() => void actions.remove(source)}
        >
          <TrashIcon />
        </button>
      </div>
    </div>
  );
}

export function BackupsPage() {
  const mw = useMainWindow();
  const actions = useBackupActions();
  if (mw.user === null) return <div className="empty">Sign in to set up backups.</div>;
  const sources = ownSources(mw.backupSources, mw.user.email);
  return (
    <>
      <div className="page-intro">
        <div className="page-intro-s">{BACKUPS_INTRO}</div>
      </div>
      {sources.length === 0 ? (
        <EmptyBlock
          icon={UploadIcon}
          title="Nothing backed up yet"
          text="Choose a folder on this computer. Its files are copied to your Drive and stay backed up as they change."
        >
          <button type="button" className="btn" onClick={() => void actions.addFolders()}>
            Back up a folder
          </button>
        </EmptyBlock>
      ) : (
        <>
          <div className="bk-head">
            <div className="bk-count">{folderCountLabel(sources.length)}</div>
            <div className="bk-acts">
              <button type="button" className="btn ghost sm" onClick={actions.backUpNow}>
                Back up now
              </button>
              <button type="button" className="btn sm" onClick={() => void actions.addFolders()}>
                Back up a folder
              </button>
            </div>
          </div>
          <div className="bk-list">
            {sources.map((source) => (
              <BackupCard key={source.id} source={source} status={mw.backupStatus.get(source.id)} actions={actions} />
            ))}
          </div>
        </>
      )}
    </>
  );
}
