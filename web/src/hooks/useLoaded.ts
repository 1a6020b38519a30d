// Data loaded for a screen: the last answer, its failure text and whether a load runs. Only the
// latest load lands, so a slow earlier answer never replaces a newer one.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../api/client';
import { latestOnly } from './latestOnly';

export interface Loaded<T> {
  data: T | null;
  error: string | null;
  loading: boolean;
  reload(): void;
}

interface LoadedState<T> {
  /** The key the last landed answer was loaded for. */
  key: string | null;
  data: T | null;
  error: string | null;
  reloading: boolean;
}

/**
 * Loads with `load` now and whenever `key` changes (a text naming what is loaded), and on reload().
 * A failure keeps the previous data and sets error to errorText(failure, fallback).
 */
export function useLoaded<T>(load: () => Promise<T>, key: string, fallback: string): Loaded<T> {
  const [state, setState] = useState<LoadedState<T>>({ key: null, data: null, error: null, reloading: false });
  const tickets = useRef(latestOnly());
  const loadRef = useRef(load);
  useEffect(() => {
    loadRef.current = load;
  });

  const start = useCallback(
    (forKey: string) => {
      const ticket = tickets.current.begin();
      loadRef.current().then(
        (data) => {
          if (tickets.current.isCurrent(ticket)) setState({ key: forKey, data, error: null, reloading: false });
        },
        (err: unknown) => {
          if (tickets.current.isCurrent(ticket))
            setState((previous) => ({ key: forKey, data: previous.data, error: errorText(err, fallback), reloading: false }));
        },
      );
    },
    [fallback],
  );

  useEffect(() => {
    start(key);
    const current = tickets.current;
    return () => current.invalidate();
  }, [key, start]);

  const reload = useCallback(() => {
    setState((previous) => ({ ...previous, reloading: true }));
    start(key);
  }, [key, start]);

  return { data: state.data, error: state.error, loading: state.key !== key || state.reloading, reload };
}
