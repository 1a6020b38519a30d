// Something that could not be loaded loads again by itself once the service answers again (any
// request of the page got through, a Try again elsewhere for instance) or the machine's network
// comes back; nothing polls the service meanwhile.
import { useEffect, useRef } from 'react';
import { onServiceBack } from '../api/reachability';

/** While `waiting`, calls `again` when the service answers again or the network comes back. */
export function useServiceBack(waiting: boolean, again: () => void): void {
  const againRef = useRef(again);
  useEffect(() => {
    againRef.current = again;
  });
  useEffect(() => {
    if (!waiting) return;
    const run = () => againRef.current();
    const stop = onServiceBack(run);
    window.addEventListener('online', run);
    return () => {
      stop();
      window.removeEventListener('online', run);
    };
  }, [waiting]);
}
