import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { noteAnswered, noteUnreachable } from '../api/reachability';
import { useServiceBack } from './useServiceBack';

function deferred() {
  let resolve!: (landed: boolean) => void;
  const promise = new Promise<boolean>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

/** A failed screen whose tries wait until the test answers them. */
function setup() {
  const tries: ReturnType<typeof deferred>[] = [];
  const hook = renderHook(({ failed }) => useServiceBack(failed, () => {
    const d = deferred();
    tries.push(d);
    return d.promise;
  }), { initialProps: { failed: true } });
  return { hook, tries };
}

/** The service answers after a request could not reach it. */
const serviceBack = () => act(() => {
  noteUnreachable();
  noteAnswered();
});
const networkBack = () => act(() => {
  window.dispatchEvent(new Event('online'));
});
/** A try ends; `answered`: the service answered something meanwhile. */
const end = (d: ReturnType<typeof deferred>, landed: boolean, answered: boolean) => act(async () => {
  if (answered) noteAnswered();
  d.resolve(landed);
  await d.promise;
});

describe('useServiceBack', () => {
  it('tries once per sign, says so while it tries, and never for a sign during a load of its own', async () => {
    const { hook, tries } = setup();
    serviceBack();
    expect(tries).toHaveLength(1);
    expect(hook.result.current.retrying).toBe(true);
    serviceBack(); // its own answers, while it runs
    expect(tries).toHaveLength(1);
    await end(tries[0]!, false, false); // the service still away: nothing answered
    expect(hook.result.current.retrying).toBe(false);

    // A load the user started: signs during it are its own too.
    const manual = deferred();
    act(() => void hook.result.current.track(manual.promise));
    serviceBack();
    expect(tries).toHaveLength(1);
    await end(manual, false, false);
    serviceBack();
    expect(tries).toHaveLength(2);
  });

  // The endpoint fails while the rest of the service answers: the service's answers stop starting it
  // until the user asks again or the network comes back.
  it('stops trying on the service’s answers once a try failed while the service answered', async () => {
    const { hook, tries } = setup();
    serviceBack();
    await end(tries[0]!, false, true);
    serviceBack();
    serviceBack();
    expect(tries).toHaveLength(1);

    const manual = deferred();
    act(() => void hook.result.current.track(manual.promise)); // Try again
    await end(manual, false, true);
    serviceBack();
    expect(tries).toHaveLength(2);
    await end(tries[1]!, false, true);
    serviceBack();
    expect(tries).toHaveLength(2);
    networkBack();
    expect(tries).toHaveLength(3);
    await end(tries[2]!, true, true);
    hook.rerender({ failed: false });
    serviceBack();
    networkBack();
    expect(tries).toHaveLength(3);
  });

  it('takes the network coming back during a load of its own once that load failed', async () => {
    const { hook, tries } = setup();
    const manual = deferred();
    act(() => void hook.result.current.track(manual.promise));
    networkBack();
    networkBack();
    expect(tries).toHaveLength(0);
    await end(manual, false, false);
    expect(tries).toHaveLength(1);

    await end(tries[0]!, true, true);
    const landing = deferred();
    act(() => void hook.result.current.track(landing.promise));
    networkBack();
    await end(landing, true, true);
    expect(tries).toHaveLength(1);
  });
});
