import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { StorageBreakdown, StorageUsage } from '../api/records';
import { useViewLoader, type ViewLoaderInput } from './useViewLoader';

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

const USAGE: StorageUsage = { used: 1, limit: 10 };

function setup() {
  const lists = deferred<unknown>();
  const usage = deferred<StorageUsage>();
  const breakdown = deferred<StorageBreakdown>();
  const input = {
    session: { user: { email: 'a@example.com' }, epoch: 1 },
    place: { route: 'files', folderId: null, query: '' },
    loaderFor: () => () => lists.promise,
    showNotice: vi.fn(),
    afterLoad: vi.fn(),
    isCurrentSession: () => true,
    deps: { usage: vi.fn(() => usage.promise), breakdown: vi.fn(() => breakdown.promise) },
  } satisfies ViewLoaderInput;
  const hook = renderHook(() => useViewLoader(input));
  return { input, hook, lists, usage, breakdown };
}

describe('useViewLoader', () => {
  it('lands the lists, then the usage figures and the breakdown', async () => {
    const { input, hook, lists, usage, breakdown } = setup();
    let load!: Promise<void>;
    act(() => {
      load = hook.result.current.loadView({ silent: true });
    });
    await act(async () => lists.resolve(['a']));
    await act(async () => usage.resolve(USAGE));
    await act(async () => breakdown.resolve({} as StorageBreakdown));
    await act(() => load);
    expect(hook.result.current.viewData?.data).toEqual(['a']);
    expect(hook.result.current.usage).toEqual(USAGE);
    expect(hook.result.current.breakdown).toEqual({});
    expect(input.afterLoad).toHaveBeenCalledWith(USAGE, true);
  });

  // A load still under way when the window goes away asks for nothing more and reports nothing.
  it.each([
    ['while the lists load', 'lists'],
    ['while the usage figures load', 'usage'],
    ['while the breakdown loads', 'breakdown'],
  ] as const)('ends quietly when unmounted %s', async (_, pendingAt) => {
    const { input, hook, lists, usage, breakdown } = setup();
    let load!: Promise<void>;
    act(() => {
      load = hook.result.current.loadView();
    });
    if (pendingAt !== 'lists') await act(async () => lists.resolve([]));
    if (pendingAt === 'breakdown') await act(async () => usage.resolve(USAGE));
    hook.unmount();
    lists.resolve([]);
    usage.resolve(USAGE);
    breakdown.resolve({} as StorageBreakdown);
    await load;
    await breakdown.promise;
    expect(input.deps.usage).toHaveBeenCalledTimes(pendingAt === 'lists' ? 0 : 1);
    expect(input.deps.breakdown).toHaveBeenCalledTimes(pendingAt === 'breakdown' ? 1 : 0);
    expect(input.afterLoad).toHaveBeenCalledTimes(pendingAt === 'breakdown' ? 1 : 0);
    expect(input.showNotice).not.toHaveBeenCalled();
  });
});
