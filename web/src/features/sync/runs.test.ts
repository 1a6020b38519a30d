import { describe, expect, it } from 'vitest';
import { settle } from '../../../tests/fakeNative';
import type { SyncProgress } from './engineLink';
import { createSyncRuns, type SyncEngine } from './runs';

/** An engine whose runs last until the test ends them; it records what it was told. */
function scriptedEngine() {
  const runs: { root: string; signal: AbortSignal; report: (p: SyncProgress) => void; finish: () => void }[] = [];
  let stops = 0;
  const engine: SyncEngine = {
    run(_token, root, report, signal) {
      return new Promise<void>((resolve) => {
        runs.push({ root, signal, report, finish: resolve });
      });
    },
    requestStop() {
      stops += 1;
    },
  };
  return { engine, runs, stops: () => stops };
}

const running = (downloaded: number): SyncProgress => ({ state: 'running', downloaded, total: 9 });

describe('one sync run at a time', () => {
  it('a second start waits until the first has ended, and the first reports nothing more', async () => {
    const { engine, runs } = scriptedEngine();
    const controller = createSyncRuns(engine);
    const seen: [string, SyncProgress][] = [];
    void controller.start('t', '/a', (p) => seen.push(['a', p]));
    await settle();
    runs[0]!.report(running(1));

    void controller.start('t', '/b', (p) => seen.push(['b', p]));
    await settle();
    expect(runs).toHaveLength(1); // The new run has not started while the old one is still going.
    expect(runs[0]!.signal.aborted).toBe(true);
    runs[0]!.report(running(2)); // A late report of the superseded run.
    runs[0]!.finish();
    await settle();

    expect(runs.map((r) => r.root)).toEqual(['/a', '/b']);
    runs[1]!.report(running(1));
    expect(seen).toEqual([
      ['a', running(1)],
      ['b', running(1)],
    ]);
  });

  it('of several starts while a run ends, only the last one runs', async () => {
    const { engine, runs } = scriptedEngine();
    const controller = createSyncRuns(engine);
    void controller.start('t', '/a', () => undefined);
    await settle();
    void controller.start('t', '/b', () => undefined);
    void controller.start('t', '/c', () => undefined);
    runs[0]!.finish();
    await settle();
    expect(runs.map((r) => r.root)).toEqual(['/a', '/c']);
  });

  it('supersede ends the run silently and starts nothing', async () => {
    const { engine, runs, stops } = scriptedEngine();
    const controller = createSyncRuns(engine);
    const seen: SyncProgress[] = [];
    void controller.start('t', '/a', (p) => seen.push(p));
    await settle();
    const ended = controller.supersede();
    expect(runs[0]!.signal.aborted).toBe(true);
    expect(stops()).toBe(1);
    runs[0]!.report(running(3));
    runs[0]!.finish();
    await ended;
    expect(seen).toEqual([]);
    expect(controller.busy()).toBe(false);
  });

  it('cancel stops the run under way through the engine, which still reports', async () => {
    const { engine, runs, stops } = scriptedEngine();
    const controller = createSyncRuns(engine);
    const seen: SyncProgress[] = [];
    void controller.start('t', '/a', (p) => seen.push(p));
    await settle();
    controller.cancel();
    expect(stops()).toBe(1);
    expect(runs[0]!.signal.aborted).toBe(false);
    runs[0]!.report({ state: 'done', downloaded: 0, total: 0, message: 'Stopped.' });
    expect(seen.at(-1)?.message).toBe('Stopped.');
  });

  it('cancel of a run still waiting for the previous one: it never starts and reads "Stopped."', async () => {
    const { engine, runs } = scriptedEngine();
    const controller = createSyncRuns(engine);
    void controller.start('t', '/a', () => undefined);
    await settle();
    const seen: SyncProgress[] = [];
    void controller.start('t', '/b', (p) => seen.push(p));
    controller.cancel();
    runs[0]!.finish();
    await settle();
    expect(runs).toHaveLength(1);
    expect(seen).toEqual([{ state: 'done', downloaded: 0, total: 0, message: 'Stopped.' }]);
    expect(controller.busy()).toBe(false);
  });

  it('a run that throws counts as ended', async () => {
    const engine: SyncEngine = { run: () => Promise.reject(new Error('bug')), requestStop: () => undefined };
    const controller = createSyncRuns(engine);
    await expect(controller.start('t', '/a', () => undefined)).resolves.toBeUndefined();
    expect(controller.busy()).toBe(false);
  });
});
