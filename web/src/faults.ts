// Programming errors caught inside actions. They are not the user's network or the service: the
// error boundary shows them instead of a toast that would blame the connection.

type FaultListener = (error: Error) => void;

const listeners = new Set<FaultListener>();

export function onFault(listener: FaultListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function reportFault(error: Error): void {
  console.error('[page] programming error', error);
  for (const listener of [...listeners]) listener(error);
}
