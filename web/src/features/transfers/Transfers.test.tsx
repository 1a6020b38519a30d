import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '../../../tests/fakeNative';
import { MainWindowContext, type MainWindowApi } from '../../app/context';
import { Transfers } from './Transfers';

function event(id: string, state: string, done = 0, total = 0, kind = 'upload') {
  return { id, name: id.slice(3), kind, done, total, state, error: null };
}

describe('the transfers dock over time', () => {
  let native: FakeNative;
  const loadView = vi.fn(async () => undefined);
  beforeEach(() => {
    vi.useFakeTimers();
    native = installFakeNative();
    render(
      <MainWindowContext.Provider value={{ loadView } as unknown as MainWindowApi}>
        <Transfers />
      </MainWindowContext.Provider>,
    );
  });
  afterEach(() => {
    vi.useRealTimers();
    loadView.mockClear();
  });

  const emit = (e: ReturnType<typeof event>) => act(() => native.emit('xfer-progress', e));
  const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));
  const rows = () => screen.queryAllByRole('listitem').map((li) => li.querySelector('.xnm')?.textContent);

  it('a finished row lingers while the other transfer reports, goes 5 s after the last change, and the dock hides once empty', () => {
    emit(event('up:a', 'running', 1, 10));
    emit(event('up:b', 'running', 1, 10));
    emit(event('up:a', 'done', 10, 10));
    expect(loadView).toHaveBeenCalledWith({ silent: true });
    for (let i = 2; i < 6; i += 1) {
      wait(4_000);
      emit(event('up:b', 'running', i, 10));
    }
    expect(rows()).toEqual(['a', 'b']);
    wait(5_000);
    expect(rows()).toEqual(['b']);
    emit(event('up:b', 'done', 10, 10));
    wait(4_999);
    expect(rows()).toEqual(['b']);
    wait(1);
    expect(screen.queryByRole('region', { name: 'Transfers' })).toBeNull();
  });

  it('a failed transfer keeps the dock until Clear finished; closing while one runs leaves the reopen button', () => {
    emit(event('up:bad', 'running'));
    emit(event('up:bad', 'failed'));
    wait(10_000);
    expect(screen.getByText('Failed')).toBeTruthy();
    emit(event('dn:1', 'running', 0, 0, 'download'));
    act(() => screen.getByRole('button', { name: 'Close transfers' }).click());
    expect(screen.getByRole('button', { name: /Transfers · 1 active/ })).toBeTruthy();
    emit(event('dn:1', 'running', 5, 10, 'download'));
    expect(screen.getByRole('region', { name: 'Transfers' })).toBeTruthy();
    emit(event('dn:1', 'done', 1, 1, 'download'));
    expect(loadView).not.toHaveBeenCalled();
    act(() => screen.getByText('Clear finished').click());
    expect(screen.getByText('No transfers.')).toBeTruthy();
    wait(10_000);
    expect(screen.getByText('Done')).toBeTruthy();
  });
});
