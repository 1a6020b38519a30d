// The engine runs on the page's one thread. Work that grows with the folder (reading and writing
// the records, going through every file) gives way to the page between slices of a few
// milliseconds, so that the window answers at once even during a run over 100,000 files.

/** How long one slice of work may hold the page's thread. */
const SLICE_MS = 8;

/** A turn of the page's event loop: input, rendering and timers run before the work goes on. */
export function yieldToPage(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof MessageChannel !== 'function') {
      setTimeout(resolve, 0);
      return;
    }
    // A message is a task of its own, without the few milliseconds a timer of 0 may wait.
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

export class Slicer {
  private started: number;

  constructor(
    private readonly clock: () => number = () => performance.now(),
    private readonly pause: () => Promise<void> = yieldToPage,
  ) {
    this.started = clock();
  }

  /** Whether the current slice has run its time; cheap enough to ask at every step of a loop. */
  due(): boolean {
    return this.clock() - this.started >= SLICE_MS;
  }

  /** Gives the page its turn and starts a new slice. */
  async giveWay(): Promise<void> {
    await this.pause();
    this.started = this.clock();
  }
}

/** Runs work that yields between its steps to its end, giving the page its turn whenever a slice is due. */
export async function sliced<T>(work: Generator<void, T>, slicer: Slicer): Promise<T> {
  for (;;) {
    const step = work.next();
    if (step.done) return step.value;
    if (slicer.due()) await slicer.giveWay();
  }
}

/** Runs work that yields between its steps to its end at once. */
export function whole<T>(work: Generator<void, T>): T {
  for (;;) {
    const step = work.next();
    if (step.done) return step.value;
  }
}

/** How many strings one step of sortSteps sorts or merges. */
const SORTED_A_STEP = 4096;

/**
 * Sorts texts in place by their UTF-16 code units (as Array.prototype.sort does), in steps between
 * which the page may have its turn: runs of a few thousand sorted at once, then merged pairwise.
 */
export function* sortSteps(texts: string[]): Generator<void, string[]> {
  const n = texts.length;
  for (let start = 0; start < n; start += SORTED_A_STEP) {
    const run = texts.slice(start, start + SORTED_A_STEP).sort();
    for (let i = 0; i < run.length; i += 1) texts[start + i] = run[i] as string;
    yield;
  }
  let from = texts;
  let to: string[] = new Array<string>(n);
  for (let width = SORTED_A_STEP; width < n; width *= 2) {
    let done = 0;
    for (let left = 0; left < n; left += 2 * width) {
      const mid = Math.min(left + width, n);
      const right = Math.min(left + 2 * width, n);
      let i = left;
      let j = mid;
      for (let k = left; k < right; k += 1) {
        to[k] = (j >= right || (i < mid && (from[i] as string) <= (from[j] as string)) ? from[i++] : from[j++]) as string;
        if (++done % SORTED_A_STEP === 0) yield;
      }
    }
    [from, to] = [to, from];
  }
  if (from !== texts) for (let i = 0; i < n; i += 1) texts[i] = from[i] as string;
  return texts;
}
