// The Signatures list's refresh counter: raised after a send so the list shows the new request.
import { useSyncExternalStore } from 'react';

let counter = 0;
const listeners = new Set<() => void>();

export function raiseSignaturesRefresh(): void {
  counter += 1;
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useSignaturesRefresh(): number {
  return useSyncExternalStore(subscribe, () => counter);
}
