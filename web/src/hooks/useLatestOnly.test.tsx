import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useLatestOnly } from './useLatestOnly';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (err: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('useLatestOnly', () => {
  it('applies only the newest request, whichever answers last', async () => {
    const { result } = renderHook(() => useLatestOnly());
    const seen: string[] = [];
    const older = deferred<string>();
    const newer = deferred<string>();
    result.current(() => older.promise, (o) => seen.push(o.ok ? o.value : 'error'));
    result.current(() => newer.promise, (o) => seen.push(o.ok ? o.value : 'error'));
    await act(async () => newer.resolve('new'));
    await act(async () => older.resolve('old'));
    expect(seen).toEqual(['new']);

    const failing = deferred<string>();
    result.current(() => failing.promise, (o) => seen.push(o.ok ? o.value : 'error'));
    await act(async () => failing.reject(new Error('x')));
    expect(seen).toEqual(['new', 'error']);
  });

  it('drops answers that arrive after the component went away', async () => {
    const { result, unmount } = renderHook(() => useLatestOnly());
    const seen: string[] = [];
    const pending = deferred<string>();
    result.current(() => pending.promise, (o) => seen.push(o.ok ? o.value : 'error'));
    unmount();
    await act(async () => pending.resolve('late'));
    expect(seen).toEqual([]);
  });
});
