// The About card's update control: one check at a time, a failed check shown as a failure, and the
// install with its progress.
import { useCallback, useEffect, useRef, useState } from 'react';
import { updaterCheck, type AvailableUpdate } from '../../native/plugins';
import { installUpdate, updateFailureText } from '../../native/updates';

export type UpdateCheckState = 'idle' | 'checking' | 'avail' | 'none' | 'failed' | 'updating';

export interface UpdateControl {
  state: UpdateCheckState;
  offered: AvailableUpdate | null;
  progress: number;
  /** Why the last install failed, one short sentence; null when it did not fail. */
  failure: string | null;
  check: () => void;
  install: () => void;
}

export interface UpdateControlDeps {
  check?: () => Promise<AvailableUpdate | null>;
  install?: (onProgress: (fraction: number) => void) => Promise<void>;
}

async function checkOrThrow(): Promise<AvailableUpdate | null> {
  const update = await updaterCheck();
  return update && typeof update.version === 'string' ? update : null;
}

export function updateButtonText(control: Pick<UpdateControl, 'state' | 'offered' | 'progress'>): string {
  switch (control.state) {
    case 'idle':
      return 'Check for updates';
    case 'checking':
      return 'Checking…';
    case 'none':
      return 'Up to date · Check again';
    case 'failed':
      return 'Could not check for updates · Try again';
    case 'avail':
      return `Update to ${control.offered?.version ?? ''}`;
    case 'updating':
      return `Updating… ${Math.round(control.progress * 100)}%`;
  }
}

export function useUpdateControl(deps: UpdateControlDeps = {}): UpdateControl {
  const depsRef = useRef(deps);
  useEffect(() => {
    depsRef.current = deps;
  });
  const [state, setState] = useState<UpdateCheckState>('idle');
  const [offered, setOffered] = useState<AvailableUpdate | null>(null);
  const [progress, setProgress] = useState(0);
  const [failure, setFailure] = useState<string | null>(null);
  const checking = useRef(false);

  const check = useCallback(() => {
    // A second press while a check runs would race it; the running check answers for both.
    if (checking.current) return;
    checking.current = true;
    setState('checking');
    setFailure(null);
    (depsRef.current.check ?? checkOrThrow)().then(
      (update) => {
        checking.current = false;
        setOffered(update);
        setState(update ? 'avail' : 'none');
      },
      () => {
        checking.current = false;
        setState('failed');
      },
    );
  }, []);

  const install = useCallback(() => {
    const update = offered;
    if (!update) return;
    setState('updating');
    setProgress(0);
    setFailure(null);
    (depsRef.current.install ?? installUpdate)((fraction) => setProgress(fraction)).catch((err: unknown) => {
      setState('avail');
      setFailure(updateFailureText(err));
    });
  }, [offered]);

  return { state, offered, progress, failure, check, install };
}
