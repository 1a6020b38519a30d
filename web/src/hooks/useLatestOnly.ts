// Keeps only the newest answer of requests that may overlap (list reloads, folder listings): an
// answer that arrives after a newer request started, or after the component went away, is dropped.
import { useCallback, useEffect, useRef } from 'react';
import { latestOnly } from './latestOnly';

export interface LatestOnly {
  /** Runs the request; `apply` sees its outcome only while it is still the newest one. */
  <T>(request: () => Promise<T>, apply: (outcome: { ok: true; value: T } | { ok: false; error: unknown }) => void): void;
}

export function useLatestOnly(): LatestOnly {
  const tickets = useRef(latestOnly());
  const mounted = useMounted();
  return useCallback<LatestOnly>((request, apply) => {
    const ticket = tickets.current.begin();
    const current = () => mounted() && tickets.current.isCurrent(ticket);
    request().then(
      (value) => {
        if (current()) apply({ ok: true, value });
      },
      (error: unknown) => {
        if (current()) apply({ ok: false, error });
      },
    );
  }, [mounted]);
}

/** A flag that is false once the component went away, for replies that must not land after a close. */
export function useMounted(): () => boolean {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return useCallback(() => mounted.current, []);
}
