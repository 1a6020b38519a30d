import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { UpdateWatcher } from '../native/updates';
import type { AvailableUpdate } from '../native/plugins';
import { UpdateBanner } from './UpdateBanner';

function update(version: string): AvailableUpdate {
  return { version } as AvailableUpdate;
}

function setup(install: (onProgress?: (fraction: number) => void) => Promise<void> = async () => undefined) {
  let now = 1_000_000;
  let next: AvailableUpdate | null = update('1.2.0');
  const watcher = new UpdateWatcher({ check: async () => next, now: () => now });
  render(<UpdateBanner watcher={watcher} install={install} />);
  return {
    watcher,
    offer: (u: AvailableUpdate | null) => (next = u),
    later: (ms: number) => (now += ms),
    check: () => act(() => watcher.checkNow()),
  };
}

describe('the update banner', () => {
  it('offers the update; Later hides that version for 24 hours, a newer one shows at once', async () => {
    const s = setup();
    expect(screen.queryByRole('region', { name: 'Update' })).toBeNull();
    await s.check();
    expect(screen.getByRole('region', { name: 'Update' }).textContent).toContain('Update available · version 1.2.0 is ready to install.');
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(screen.queryByRole('region', { name: 'Update' })).toBeNull();
    s.later(23 * 3_600_000);
    await s.check();
    expect(screen.queryByRole('region', { name: 'Update' })).toBeNull();
    s.offer(update('1.3.0'));
    await s.check();
    expect(screen.getByText(/version 1\.3\.0/)).toBeTruthy();
    s.watcher.stop();
  });

  it('installs with progress; a failure offers the update again and says why', async () => {
    let report: ((fraction: number) => void) | undefined;
    let fail: (reason: unknown) => void = () => undefined;
    const install = vi.fn(
      (onProgress?: (fraction: number) => void) =>
        new Promise<void>((_resolve, reject) => {
          report = onProgress;
          fail = reject;
        }),
    );
    const s = setup(install);
    await s.check();
    fireEvent.click(screen.getByRole('button', { name: 'Update now' }));
    expect(screen.getByText('Updating to 1.2.0, the app will restart…')).toBeTruthy();
    act(() => report?.(0.426));
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('43');
    expect(screen.getByRole('region', { name: 'Update' }).className).toContain('busy');
    await act(async () => fail('no update public key is configured'));
    expect(screen.getByRole('button', { name: 'Update now' })).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('The update could not be installed: no update public key is configured.');
    expect(install).toHaveBeenCalledTimes(1);
    // Trying again clears the old reason while the install runs.
    fireEvent.click(screen.getByRole('button', { name: 'Update now' }));
    expect(screen.queryByRole('alert')).toBeNull();
    s.watcher.stop();
  });
});
