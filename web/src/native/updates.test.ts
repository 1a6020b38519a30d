import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, rejectWith, settle } from '../../tests/fakeNative';
import { notifyUser } from './plugins';
import {
  updateFailureText,
  checkForUpdate,
  installUpdate,
  UPDATE_CHECK_INTERVAL_MS,
  UPDATE_FIRST_CHECK_MS,
  UPDATE_FOCUS_RECHECK_MS,
  UPDATE_SNOOZE_MS,
  UpdateWatcher,
  type AvailableUpdate,
} from './updates';

const update = (version: string): AvailableUpdate => ({ version, currentVersion: '1.1.7' });

afterEach(() => {
  vi.useRealTimers();
});

describe('checkForUpdate', () => {
  it('answers the update, or null for no update and for any failure', async () => {
    const native = installFakeNative({ 'plugin:updater|check': update('1.2.0') });
    await expect(checkForUpdate()).resolves.toEqual(update('1.2.0'));
    expect(native.calls[0]).toEqual({ cmd: 'plugin:updater|check', args: {} });
    native.answer('plugin:updater|check', null);
    await expect(checkForUpdate()).resolves.toBeNull();
    native.answer('plugin:updater|check', rejectWith('bad signature'));
    await expect(checkForUpdate()).resolves.toBeNull();
  });
});

describe('installUpdate', () => {
  it('reports progress from the updater events, then restarts', async () => {
    const native = installFakeNative();
    const reports: number[] = [];
    native.answer('plugin:updater|download_and_install', () => {
      native.emit('kwd://updater-progress', { event: 'Started', data: { contentLength: 200 } });
      native.emit('kwd://updater-progress', { event: 'Progress', data: { chunkLength: 50 } });
      native.emit('kwd://updater-progress', { event: 'Progress', data: { chunkLength: 100 } });
      native.emit('kwd://updater-progress', { event: 'Progress', data: { chunkLength: 100 } });
      native.emit('kwd://updater-progress', { event: 'Finished' });
      return null;
    });
    await installUpdate((f) => reports.push(f));
    expect(reports).toEqual([0.25, 0.75, 1, 1]);
    expect(native.calls.map((c) => c.cmd)).toEqual(['plugin:updater|download_and_install', 'plugin:process|restart']);
  });

  it('reports only the finish when the length is unknown', async () => {
    const native = installFakeNative();
    const reports: number[] = [];
    native.answer('plugin:updater|download_and_install', () => {
      native.emit('kwd://updater-progress', { event: 'Started', data: { contentLength: null } });
      native.emit('kwd://updater-progress', { event: 'Progress', data: { chunkLength: 10 } });
      native.emit('kwd://updater-progress', { event: 'Finished' });
      return null;
    });
    await installUpdate((f) => reports.push(f));
    expect(reports).toEqual([1]);
  });

  it('rejects without restarting when the install fails, and stops listening', async () => {
    const native = installFakeNative({ 'plugin:updater|download_and_install': rejectWith('signature mismatch') });
    const reports: number[] = [];
    await expect(installUpdate((f) => reports.push(f))).rejects.toBe('signature mismatch');
    native.emit('kwd://updater-progress', { event: 'Finished' });
    expect(reports).toEqual([]);
    expect(native.callsOf('plugin:process|restart')).toHaveLength(0);
  });
});

describe('updateFailureText', () => {
  const cases: [string, unknown, string][] = [
    ['a native plain text', 'no update public key is configured', 'The update could not be installed: no update public key is configured.'],
    ['an error object', new Error('Could not download the update: timed out.'), 'The update could not be installed: Could not download the update: timed out.'],
    ['only the first line', 'signature mismatch\ndetails', 'The update could not be installed: signature mismatch.'],
    ['nothing to say', {}, 'The update could not be installed.'],
    ['a long reason is cut', 'x'.repeat(400), `The update could not be installed: ${'x'.repeat(159)}….`],
  ];
  it.each(cases)('%s', (_name, err, expected) => {
    expect(updateFailureText(err)).toBe(expected);
  });
});

describe('UpdateWatcher', () => {
  it('checks 2 s after start, then every 6 hours, and on focus after 30 minutes', async () => {
    vi.useFakeTimers();
    let now = 0;
    const check = vi.fn(async () => update('1.2.0'));
    const watcher = new UpdateWatcher({ check, now: () => now });
    watcher.start();
    await vi.advanceTimersByTimeAsync(UPDATE_FIRST_CHECK_MS - 1);
    expect(check).toHaveBeenCalledTimes(0);
    now = UPDATE_FIRST_CHECK_MS;
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(1);
    expect(watcher.offer()).toEqual({ update: update('1.2.0'), visible: true });

    now += UPDATE_FOCUS_RECHECK_MS - 1;
    window.dispatchEvent(new Event('focus'));
    expect(check).toHaveBeenCalledTimes(1);
    now += 1;
    window.dispatchEvent(new Event('focus'));
    expect(check).toHaveBeenCalledTimes(2);

    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS - UPDATE_FIRST_CHECK_MS);
    expect(check).toHaveBeenCalledTimes(3);
    watcher.stop();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS * 2);
    window.dispatchEvent(new Event('focus'));
    expect(check).toHaveBeenCalledTimes(3);
  });

  it('Later hides the same version for 24 hours; another version shows at once', async () => {
    let now = 1_000;
    let next: AvailableUpdate | null = update('1.2.0');
    const watcher = new UpdateWatcher({ check: async () => next, now: () => now });
    await watcher.checkNow();
    watcher.snooze();
    expect(watcher.offer().visible).toBe(false);
    now += 1000;
    await watcher.checkNow();
    expect(watcher.offer().visible).toBe(false);
    now = 1_000 + UPDATE_SNOOZE_MS;
    expect(watcher.offer().visible).toBe(true);
    now = 5_000;
    next = update('1.3.0');
    await watcher.checkNow();
    expect(watcher.offer()).toEqual({ update: update('1.3.0'), visible: true });
  });

  it('a failed check hides the banner', async () => {
    let next: AvailableUpdate | null = update('1.2.0');
    const watcher = new UpdateWatcher({ check: async () => next });
    await watcher.checkNow();
    next = null;
    await watcher.checkNow();
    expect(watcher.offer()).toEqual({ update: null, visible: false });
  });
});

describe('notifyUser', () => {
  it('asks the plugin, then posts title and body', async () => {
    const native = installFakeNative({ 'plugin:notification|is_permission_granted': true });
    await notifyUser('Backup complete', '1 file backed up to your Korvane Drive.');
    expect(native.callsOf('plugin:notification|notify')).toEqual([
      {
        cmd: 'plugin:notification|notify',
        args: { options: { title: 'Backup complete', body: '1 file backed up to your Korvane Drive.' } },
      },
    ]);
  });

  it('asks the user when not granted and posts nothing on a refusal; failures stay silent', async () => {
    const native = installFakeNative({
      'plugin:notification|is_permission_granted': false,
      'plugin:notification|request_permission': 'denied',
    });
    await notifyUser('t', 'b');
    expect(native.callsOf('plugin:notification|request_permission')).toHaveLength(1);
    expect(native.callsOf('plugin:notification|notify')).toHaveLength(0);
    native.answer('plugin:notification|request_permission', 'granted');
    native.answer('plugin:notification|notify', rejectWith('no daemon'));
    await expect(notifyUser('t', 'b')).resolves.toBeUndefined();
    expect(native.callsOf('plugin:notification|notify')).toHaveLength(1);
    await settle();
  });
});
