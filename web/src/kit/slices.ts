// Long work on the page's thread in slices: a step function written as a generator yields now and
// then, and its driver either runs it to the end at once (short lists, tests) or a few milliseconds
// at a time, giving the web view the frames in between.
import { nextTask } from '../nextTask';

/** Work that yields between its slices and ends with a value. */
export type Steps<T> = Generator<void, T, void>;

/** The work done at once. */
export function runToEnd<T>(steps: Steps<T>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/** How long one slice may hold the thread: well inside a frame. */
export const SLICE_MS = 8;

/**
 * The work done a slice at a time, each in a task of its own. `wanted` is asked between slices: once
 * it says no, the work stops and the promise gives null.
 */
export async function runInSlices<T>(steps: Steps<T>, wanted: () => boolean = () => true, sliceMs = SLICE_MS): Promise<T | null> {
  for (;;) {
    const start = performance.now();
    for (;;) {
      const step = steps.next();
      if (step.done) return step.value;
      if (performance.now() - start >= sliceMs) break;
    }
    await nextTask();
    if (!wanted()) return null;
  }
}

/** Units of work between two yields of a step function: cheap to check, short enough to slice. */
export const YIELD_EVERY = 2048;
