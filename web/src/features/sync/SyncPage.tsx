// The Sync page: setup, the sync folder's card with its status and actions, the Finder integration's
// card and, where the platform has one, the on-demand drive's card.
import { useEffect, useRef, useState, type CSSProperties, type RefObject } from 'react';
import { SyncIcon } from '../../kit/icons';
import type { SyncProgress } from './engine';
import { FileProviderCard } from './FileProviderCard';
import { OnDemandDriveCard } from './OnDemandDriveCard';
import { SelectionChooser } from './SelectionChooser';
import { selectionSummary } from './selectionSummary';
import type { SyncSelection } from './settings';

export interface SyncPageActions {
  turnOnSync(selection: SyncSelection): void | Promise<void>;
  changeSyncSelection(selection: SyncSelection): void;
  runNow(): void;
  stopRun(): void;
  stopSyncing(): void;
  openFolder(): void;
  mount(letter: string): void;
  unmount(): void;
  freeUpSpace(): void;
}

export interface SyncPageProps {
  signedIn: boolean;
  root: string | null;
  progress: SyncProgress | null;
  selection: SyncSelection;
  freeLetters: string[];
  realDrive: boolean;
  vfsLetter: string | null;
  cacheSize: number;
  actions: SyncPageActions;
}

interface StatusLine {
  text: string;
  colour: string;
}

export function statusLine(progress: SyncProgress | null): StatusLine {
  if (progress?.state === 'running') {
    return { text: progress.message || `Working ${progress.downloaded} of ${progress.total}…`, colour: 'var(--muted)' };
  }
  if (progress?.state === 'error') return { text: progress.message || 'Something went wrong', colour: 'var(--red)' };
  return { text: progress?.message || 'Up to date', colour: 'var(--brand)' };
}

interface SyncCardProps extends Pick<SyncPageProps, 'root' | 'progress' | 'selection' | 'actions'> {
  onChange: () => void;
  changeButton: RefObject<HTMLButtonElement | null>;
}

/** A status longer than this takes a line of its own (a clash, names not synced, the deletion guard). */
const LONG_STATUS = 60;

function SyncCard({ root, progress, selection, actions, onChange, changeButton }: SyncCardProps) {
  const status = statusLine(progress);
  const statusStyle: CSSProperties = { fontWeight: 650, color: status.colour };
  return (
    <div className={status.text.length > LONG_STATUS ? 'bk-card sync-card long' : 'bk-card sync-card'}>
      <div className="bk-ic">
        <SyncIcon />
      </div>
      <div className="bk-info">
        <div className="bk-name sync-root" title={root ?? ''}>
          {root}
        </div>
        <div className="bk-meta">
          <span className="sync-status" style={statusStyle}>
            {status.text}
          </span>
          {' · '}
          {selectionSummary(selection)}
        </div>
      </div>
      <div className="bk-acts sync-acts">
        <button
          type="button"
          className="btn ghost sm danger-text"
          title="Stops syncing to this computer. Your already-downloaded files stay."
          onClick={actions.stopSyncing}
        >
          Stop syncing
        </button>
        <button type="button" className="btn ghost sm" onClick={actions.openFolder}>
          Open folder
        </button>
        <button type="button" className="btn ghost sm" ref={changeButton} onClick={onChange}>
          Change what syncs
        </button>
        {progress?.state === 'running' ? (
          <button type="button" className="btn sm" onClick={actions.stopRun}>
            Cancel
          </button>
        ) : (
          <button type="button" className="btn sm" onClick={actions.runNow}>
            Sync now
          </button>
        )}
      </div>
    </div>
  );
}

export function SyncPage(props: SyncPageProps) {
  const { signedIn, root, selection, actions } = props;
  const [changing, setChanging] = useState(false);
  // Closing the chooser gives the focus back to the button that opened it.
  const changeButton = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);
  useEffect(() => {
    if (changing || !refocus.current) return;
    refocus.current = false;
    changeButton.current?.focus();
  }, [changing]);
  const closeChooser = () => {
    refocus.current = true;
    setChanging(false);
  };

  if (!signedIn) return <div className="empty">Sign in to set up sync.</div>;

  if (root === null) {
    return (
      <div className="sync-page">
        <SelectionChooser
          initial={selection}
          title="Set up your Korvane Drive"
          confirmLabel="Turn on Sync"
          onConfirm={(chosen) => actions.turnOnSync(chosen)}
        />
      </div>
    );
  }

  if (changing) {
    return (
      <div className="sync-page">
        <SelectionChooser
          initial={selection}
          title="Change what syncs"
          confirmLabel="Save"
          focusOnOpen
          onCancel={closeChooser}
          onConfirm={(chosen) => {
            closeChooser();
            actions.changeSyncSelection(chosen);
          }}
        />
      </div>
    );
  }

  return (
    <div className="sync-page">
      <div className="page-intro">
        <div className="page-intro-s">
          Keep your Korvane Drive on this computer so you can open its files locally, even offline.
          {/* Only where a second way shows (the on-demand drive) is there a choice to speak of. */}
          {props.realDrive ? ' There are two ways. Use either, or both.' : ''}
        </div>
      </div>
      <div className="sync-sec">
        <div className="sync-sec-t">Keep files on this computer</div>
        <div className="sync-sec-s">A folder that also works offline. Changes here and in your Drive stay matched, both directions.</div>
      </div>
      <SyncCard
        root={root}
        progress={props.progress}
        selection={selection}
        actions={actions}
        onChange={() => setChanging(true)}
        changeButton={changeButton}
      />
      <FileProviderCard />
      {props.realDrive && (
        <OnDemandDriveCard
          letter={props.vfsLetter}
          freeLetters={props.freeLetters}
          cacheSize={props.cacheSize}
          onMount={actions.mount}
          onUnmount={actions.unmount}
          onFreeUpSpace={actions.freeUpSpace}
        />
      )}
    </div>
  );
}
