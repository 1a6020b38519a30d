// One sync run at a time. A new run (a new selection, a new root) first stops the run under way and
// waits for it to end; Stop syncing and sign-out stop it without starting another. A run that was
// superseded this way reports nothing more, and the engine, told through its signal, writes nothing.
import type { SyncProgress } from './engineLink';

export interface SyncEngine {
  /** One run; never throws. The signal tells it that it was superseded. */
  run(token: string, root: string, report: (progress: SyncProgress) => void, signal: AbortSignal): Promise<void>;
  /** The user's Cancel: the run ends at its next stop check with "Stopped.". */
  requestStop(): void;
}

interface ActiveRun {
  abort: AbortController;
  done: Promise<void>;
}

export const STOPPED_PROGRESS: SyncProgress = Object.freeze({ state: 'done', downloaded: 0, total: 0, message: 'Stopped.' });

export interface SyncRuns {
  /** Starts a run once the one under way (if any) has ended. Resolves when the new run ends. */
  start(token: string, root: string, report: (progress: SyncProgress) => void): Promise<void>;
  /** Cancel: the run under way stops with "Stopped."; a run waiting to start does not start. */
  cancel(): void;
  /** Ends the run under way (and any waiting to start) silently; resolves when it has ended. */
  supersede(): Promise<void>;
  /** Whether a run is under way or waiting to start. */
  busy(): boolean;
}

export function createSyncRuns(engine: SyncEngine): SyncRuns {
  let active: ActiveRun | null = null;
  // Each start or supersede takes a new number; a start goes ahead only while its number is the latest.
  let generation = 0;
  let waiting: { generation: number; report: (progress: SyncProgress) => void } | null = null;

  function endActive(): Promise<void> {
    const run = active;
    if (!run) return Promise.resolve();
    run.abort.abort();
    engine.requestStop();
    return run.done;
  }

  async function start(token: string, root: string, report: (progress: SyncProgress) => void): Promise<void> {
    const mine = ++generation;
    waiting = { generation: mine, report };
    await endActive();
    if (mine !== generation) return; // A later start, a cancel or a supersede took over.
    waiting = null;

    const abort = new AbortController();
    const guarded = (progress: SyncProgress) => {
      if (!abort.signal.aborted) report(progress);
    };
    const done = engine.run(token, root, guarded, abort.signal).catch(() => undefined);
    const run: ActiveRun = { abort, done };
    active = run;
    await done;
    if (active === run) active = null;
  }

  function cancel(): void {
    if (waiting) {
      const { report } = waiting;
      waiting = null;
      generation += 1;
      report(STOPPED_PROGRESS);
    }
    if (active) engine.requestStop();
  }

  function supersede(): Promise<void> {
    generation += 1;
    waiting = null;
    return endActive();
  }

  return { start, cancel, supersede, busy: () => active !== null || waiting !== null };
}
