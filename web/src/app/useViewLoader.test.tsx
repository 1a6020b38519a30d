import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { noteAnswered, noteUnreachable } from '../api/reachability';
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

  // A load still under way when the window goes away asks for nothing more.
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
  });
});

describe('useViewLoader failures', () => {
  const USAGE_TEXT = 'Could not load usage.';

  // The lists and the usage figures each say for themselves whether they could be loaded; the lists'
  // failure names the place it was for, and a load that lands takes it away.
  it.each([
    ['the lists fail, the figures come', true, false],
    ['the figures fail, the lists come', false, true],
    ['both fail', true, true],
  ] as const)('%s', async (_, listsFail, usageFail) => {
    const afterLoad = vi.fn();
    let failing = true;
    const input: ViewLoaderInput = {
      session: { user: { email: 'a@example.com' }, epoch: 1 },
      place: { route: 'files', folderId: 'f1', query: '' },
      loaderFor: () => async () => {
        if (failing && listsFail) throw new Error('Could not browse.');
        return ['a'];
      },
      afterLoad,
      isCurrentSession: () => true,
      deps: {
        usage: async () => {
          if (failing && usageFail) throw new Error(USAGE_TEXT);
          return USAGE;
        },
        breakdown: async () => ({}) as StorageBreakdown,
      },
    };
    const hook = renderHook(() => useViewLoader(input));
    await act(() => hook.result.current.loadView());
    const state = hook.result.current;
    expect(state.viewFailure).toEqual(listsFail ? { route: 'files', folderId: 'f1', query: '', text: 'Could not browse.' } : null);
    expect(state.usageFailure).toBe(usageFail ? USAGE_TEXT : null);
    expect(state.usage).toEqual(usageFail ? null : USAGE);
    // What follows a listing waits for one that succeeded.
    expect(afterLoad).toHaveBeenCalledTimes(listsFail || usageFail ? 0 : 1);

    failing = false;
    await act(() => hook.result.current.loadView());
    expect(hook.result.current.viewFailure).toBeNull();
    expect(hook.result.current.usageFailure).toBeNull();
    expect(hook.result.current.viewData?.data).toEqual(['a']);
    expect(hook.result.current.usage).toEqual(USAGE);
  });

  it('loads again by itself, quietly, once the service answers again', async () => {
    let failing = true;
    const lists = vi.fn(async () => {
      if (failing) throw new Error('Could not browse.');
      return ['back'];
    });
    const input: ViewLoaderInput = {
      session: { user: { email: 'a@example.com' }, epoch: 1 },
      place: { route: 'files', folderId: null, query: '' },
      loaderFor: () => lists,
      afterLoad: vi.fn(),
      isCurrentSession: () => true,
      deps: { usage: async () => USAGE, breakdown: async () => ({}) as StorageBreakdown },
    };
    const hook = renderHook(() => useViewLoader(input));
    await act(() => hook.result.current.loadView());
    expect(hook.result.current.viewFailure?.text).toBe('Could not browse.');
    failing = false;
    await act(async () => {
      noteUnreachable();
      noteAnswered();
    });
    await waitFor(() => expect(hook.result.current.viewData?.data).toEqual(['back']));
    expect(hook.result.current.viewFailure).toBeNull();
    expect(hook.result.current.loading).toBe(false);
    // Nothing failed any more: the service answering again loads nothing.
    noteUnreachable();
    noteAnswered();
    expect(lists).toHaveBeenCalledTimes(2);
  });
});
