// The Finder integration's card: hidden until the system reports it supported, then one of four states.
import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../../api/client';
import { DriveIcon } from '../../kit/icons';
import { openFileProviderSettings, registerFileProvider, unregisterFileProvider } from '../../native/commands';
import { fileProviderStatus, type FileProviderStatus } from '../../native/fileProvider';

const ACTION_FAILED = 'That did not work.';

interface CardState {
  name: string;
  meta: string;
}

function cardState(status: FileProviderStatus): CardState {
  if (!status.registered) return { name: 'Not turned on', meta: 'Adds Korvane Drive to the sidebar in Finder.' };
  if (!status.userEnabled) {
    return {
      name: 'Waiting for your permission',
      meta: 'macOS needs you to allow Korvane Drive in System Settings before it can show your files.',
    };
  }
  if (status.disconnected) return { name: 'Reconnecting', meta: 'macOS cannot reach the Korvane Drive extension right now.' };
  return { name: 'On', meta: 'Find Korvane Drive in the Finder sidebar.' };
}

/** The status, read when shown and whenever the window gains focus; each answer replaces the last. */
function useFileProviderStatus(): [FileProviderStatus | null, () => void] {
  const [status, setStatus] = useState<FileProviderStatus | null>(null);
  const refresh = useCallback(() => {
    void fileProviderStatus().then(setStatus);
  }, []);

  useEffect(() => {
    let live = true;
    const read = () => {
      void fileProviderStatus().then((answer) => {
        if (live) setStatus(answer);
      });
    };
    read();
    window.addEventListener('focus', read);
    return () => {
      live = false;
      window.removeEventListener('focus', read);
    };
  }, []);

  return [status, refresh];
}

export function FileProviderCard() {
  const [status, refresh] = useFileProviderStatus();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  if (status === null || !status.supported) return null;

  const run = async (command: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await command();
    } catch (err) {
      setError(errorText(err, ACTION_FAILED));
    }
    setBusy(false);
    refresh();
  };

  const { name, meta } = cardState(status);
  const turnOff = (
    <button type="button" className="btn ghost sm danger-text" disabled={busy} onClick={() => void run(unregisterFileProvider)}>
      Turn off
    </button>
  );

  return (
    <>
      <div className="sync-sec">
        <div className="sync-sec-t">
          Browse your whole Drive <span className="sync-beta">beta</span>
        </div>
        <div className="sync-sec-s">See everything in Finder. Each file downloads only when you open it, so it never fills up your Mac.</div>
      </div>
      <div className="bk-card">
        <div className="bk-ic">
          <DriveIcon />
        </div>
        <div className="bk-info">
          <div className="bk-name">{name}</div>
          <div className="bk-meta">{meta}</div>
          {error !== null && <div className="bk-meta err">{error}</div>}
        </div>
        <div className="bk-acts sync-acts">
          {!status.registered && (
            <button type="button" className="btn sm" disabled={busy} onClick={() => void run(registerFileProvider)}>
              Turn on
            </button>
          )}
          {status.registered && !status.userEnabled && (
            <>
              <button
                type="button"
                className="btn sm"
                disabled={busy}
                onClick={() => void openFileProviderSettings().catch(() => undefined)}
              >
                Open System Settings
              </button>
              <button type="button" className="btn ghost sm" disabled={busy} onClick={refresh}>
                Re-check
              </button>
            </>
          )}
          {status.registered && status.userEnabled && turnOff}
        </div>
      </div>
    </>
  );
}
