// The update banner: offers an available update (unless "Later" snoozed that version), installs it
// with progress and restarts; a failed install offers it again and says briefly why.
import { useEffect, useRef, useState } from 'react';
import { installUpdate, updateFailureText, UpdateWatcher, type UpdateOffer } from '../native/updates';

export interface UpdateBannerProps {
  /** Tests give their own watcher; the window makes one for its life. */
  watcher?: UpdateWatcher;
  install?: typeof installUpdate;
}

export function UpdateBanner({ watcher: given, install = installUpdate }: UpdateBannerProps) {
  const [offer, setOffer] = useState<UpdateOffer>({ update: null, visible: false });
  const [updating, setUpdating] = useState(false);
  const [progress, setProgress] = useState(0);
  const [failure, setFailure] = useState<string | null>(null);
  const watcherRef = useRef<UpdateWatcher | null>(given ?? null);

  useEffect(() => {
    const watcher = watcherRef.current ?? new UpdateWatcher();
    watcherRef.current = watcher;
    const read = () => setOffer(watcher.offer());
    const stop = watcher.subscribe(read);
    watcher.start();
    read();
    return () => {
      stop();
      watcher.stop();
    };
  }, []);

  const { update, visible } = offer;
  if (update === null || (!visible && !updating)) return null;

  const start = () => {
    if (updating) return;
    setUpdating(true);
    setProgress(0);
    setFailure(null);
    install((fraction) => setProgress(fraction)).catch((err: unknown) => {
      setUpdating(false);
      setFailure(updateFailureText(err));
    });
  };

  if (updating) {
    const percent = Math.round(progress * 100);
    return (
      <div className="upbar busy" role="region" aria-label="Update">
        <span className="upbar-tx">Updating to {update.version}, the app will restart…</span>
        <div className="upbar-bar" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
          <i style={{ width: `${percent}%` }} />
        </div>
      </div>
    );
  }
  return (
    <div className="upbar" role="region" aria-label="Update">
      <span className="upbar-tx">
        <b>Update available</b> · version {update.version} is ready to install.
        {failure !== null && (
          <span className="upbar-err" role="alert">
            {failure}
          </span>
        )}
      </span>
      <button type="button" className="btn sm" onClick={start}>
        Update now
      </button>
      <button type="button" className="upbar-later" onClick={() => watcherRef.current?.snooze()}>
        Later
      </button>
    </div>
  );
}
