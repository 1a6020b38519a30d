import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { noteAnswered, noteUnreachable } from '../api/reachability';
import { useLoaded } from './useLoaded';

function deferred<T>() {
  let resolve: (value: T) => void = () => undefined;
  let reject: (reason: unknown) => void = () => undefined;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('useLoaded', () => {
  it('lands only the latest load, keeps the data on a failure and reports the failure’s text', async () => {
    const loads = new Map<string, ReturnType<typeof deferred<string>>>();
    let reload = () => undefined as void;
    function View({ id }: { id: string }) {
      const state = useLoaded(
        () => {
          const d = deferred<string>();
          loads.set(`${id}#${loads.size}`, d);
          return d.promise;
        },
        id,
        'Could not load.',
      );
      reload = state.reload;
      return <p>{`${state.data ?? '-'}|${state.error ?? ''}|${state.loading ? 'loading' : 'idle'}`}</p>;
    }
    const { rerender } = render(<View id="a" />);
    rerender(<View id="b" />);
    const [first, second] = [...loads.values()];
    await act(async () => second?.resolve('b data'));
    await act(async () => first?.resolve('a data'));
    expect(screen.getByText('b data||idle')).toBeTruthy();
    act(() => reload());
    expect(screen.getByText('b data||loading')).toBeTruthy();
    await act(async () => [...loads.values()].at(-1)?.reject(new Error('The service is down.')));
    expect(screen.getByText('b data|The service is down.|idle')).toBeTruthy();
  });

  it('loads again by itself once the service answers again after a failure; another key shows nothing of the last', async () => {
    let failing = true;
    const load = vi.fn(async (id: string) => {
      if (failing) throw new Error('The service is down.');
      return `${id} data`;
    });
    function View({ id }: { id: string }) {
      const state = useLoaded(() => load(id), id, 'Could not load.');
      return <p>{`${state.data ?? '-'}|${state.error ?? ''}`}</p>;
    }
    const { rerender } = render(<View id="a" />);
    expect(await screen.findByText('-|The service is down.')).toBeTruthy();
    failing = false;
    act(() => {
      noteUnreachable();
      noteAnswered();
    });
    expect(await screen.findByText('a data|')).toBeTruthy();
    // Loaded: the service answering again loads nothing more.
    act(() => {
      noteUnreachable();
      noteAnswered();
    });
    expect(load).toHaveBeenCalledTimes(2);

    failing = true;
    rerender(<View id="b" />);
    expect(screen.getByText('-|')).toBeTruthy();
    expect(await screen.findByText('-|The service is down.')).toBeTruthy();
  });
});
