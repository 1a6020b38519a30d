// Runs tasks one after another: each starts when the one before it settled, whatever its outcome.
export type Serialiser = <T>(task: () => Promise<T>) => Promise<T>;

export function createSerialiser(): Serialiser {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(task: () => Promise<T>): Promise<T> => {
    const run = tail.then(task, task);
    tail = run.catch(() => undefined);
    return run;
  };
}
