// The page's hold on sync runs. The engine runs one at a time (a new run supersedes the one under way,
// which then writes and reports nothing); this adds what the buttons need: whether a run is under way
// or waiting to start, and a Cancel that also reaches a run still waiting for the previous one to end.
import * as engine from './engine';
import type { SyncProgress, SyncRunContext } from './engine';

export interface SyncEngine {
  runFolderSync(token: string, root: string, report: (progress: SyncProgress) => void, context: SyncRunContext): Promise<void>;
  requestSyncStop(): void;
  isSyncRunning(): boolean;
}

export const appSyncEngine: SyncEngine = engine;

export interface SyncRuns {
  /** Starts a run; it begins once the run under way has ended. */
  start(token: string, root: string, context: SyncRunContext, report: (progress: SyncProgress) => void): void;
  /** Cancel: the run stops at its next stop check and reads "Stopped.". */
  cancel(): void;
  /** Whether a run is under way or waiting to start. */
  busy(): boolean;
  /** Forgets a Cancel still waiting to reach a run (the sync folder went away). */
  forgetCancel(): void;
  /** The runs started so far report nothing more to the page (they belong to a signed-out account). */
  detach(): void;
}

export function createSyncRuns(runner: SyncEngine): SyncRuns {
  // Runs started whose first report has not come yet: they may still be waiting for an older run.
  let waiting = 0;
  // A Cancel pressed while a run was waiting: the engine clears its stop flag when a run begins, so
  // the stop is asked again once the new run has begun.
  let stopWhenBegun = false;
  // Runs report to the page only while the number they started under is the latest.
  let attached = 0;

  return {
    start(token, root, context, report) {
      const mine = attached;
      let begun = false;
      const begin = () => {
        if (begun) return;
        begun = true;
        waiting -= 1;
      };
      waiting += 1;
      const firstAware = (progress: SyncProgress) => {
        if (!begun) {
          begin();
          if (stopWhenBegun) {
            stopWhenBegun = false;
            runner.requestSyncStop();
          }
        }
        if (mine === attached) report(progress);
      };
      runner
        .runFolderSync(token, root, firstAware, context)
        .catch(() => undefined)
        .finally(begin);
    },

    cancel() {
      runner.requestSyncStop();
      if (waiting > 0) stopWhenBegun = true;
    },

    busy: () => runner.isSyncRunning() || waiting > 0,

    forgetCancel() {
      stopWhenBegun = false;
    },

    detach() {
      attached += 1;
    },
  };
}
