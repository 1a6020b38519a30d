import { describe, expect, it } from 'vitest';
import { settle } from '../../../tests/fakeNative';
import type { SyncProgress, SyncRunContext } from './engine';
import { createSyncRuns, type SyncEngine } from './runs';

const CONTEXT: SyncRunContext = { selection: { mode: 'all' }, account: 'a@example.com' };
const CHECKING: SyncProgress = { state: 'running', downloaded: 0, total: 0, message: 'Checking for changes…' };

/** An engine whose runs begin and end when the test says; a stop request is seen at the next check. */
function scriptedEngine() {
  const runs: { root: string; report: (p: SyncProgress) => void; finish: () => void }[] = [];
  const log: string[] = [];
  let running = 0;
  const engine: SyncEngine = {
    runFolderSync(_token, root, report) {
      running += 1;
      return new Promise<void>((resolve) => {
        runs.push({
          root,
          report,
          finish: () => {
            running -= 1;
            resolve();
          },
        });
      });
    },
    requestSyncStop: () => log.push('stop'),
    isSyncRunning: () => running > 0,
  };
  return { engine, runs, log };
}

describe('the page\'s hold on sync runs', () => {
  it('is busy from the start until the run ends', async () => {
    const { engine, runs } = scriptedEngine();
    const controller = createSyncRuns(engine);
    expect(controller.busy()).toBe(false);
    controller.start('t', '/a', CONTEXT, () => undefined);
    expect(controller.busy()).toBe(true);
    runs[0]!.finish();
    await settle();
    expect(controller.busy()).toBe(false);
  });

  it('a Cancel pressed while a run waits to begin reaches it once it has begun', () => {
    const { engine, runs, log } = scriptedEngine();
    const controller = createSyncRuns(engine);
    const seen: SyncProgress[] = [];
    controller.start('t', '/a', CONTEXT, (p) => seen.push(p));
    controller.cancel();
    expect(log).toEqual(['stop']);
    runs[0]!.report(CHECKING); // The engine cleared its flag as the run began: ask again.
    expect(log).toEqual(['stop', 'stop']);
    runs[0]!.report({ state: 'done', downloaded: 0, total: 0, message: 'Stopped.' });
    expect(log).toEqual(['stop', 'stop']);
    expect(seen.map((p) => p.message)).toEqual(['Checking for changes…', 'Stopped.']);
  });

  it('a Cancel of a run already under way is asked once; a forgotten Cancel reaches no later run', () => {
    const { engine, runs, log } = scriptedEngine();
    const controller = createSyncRuns(engine);
    controller.start('t', '/a', CONTEXT, () => undefined);
    runs[0]!.report(CHECKING);
    controller.cancel();
    expect(log).toEqual(['stop']);

    controller.start('t', '/b', CONTEXT, () => undefined);
    controller.cancel();
    controller.forgetCancel();
    runs[1]!.report(CHECKING);
    expect(log).toEqual(['stop', 'stop']);
  });

  it('a run that rejects counts as ended', async () => {
    const engine: SyncEngine = {
      runFolderSync: () => Promise.reject(new Error('bug')),
      requestSyncStop: () => undefined,
      isSyncRunning: () => false,
    };
    const controller = createSyncRuns(engine);
    controller.start('t', '/a', CONTEXT, () => undefined);
    await settle();
    expect(controller.busy()).toBe(false);
  });
});
