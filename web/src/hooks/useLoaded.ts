// Data loaded for a screen: the last answer, its failure text and whether a load runs. Only the
// latest load lands, so a slow earlier answer never replaces a newer one. A failed load tries again
// by itself once the service answers again, once per sign and never on its own answers (useServiceBack).
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../api/client';
import { latestOnly } from './latestOnly';
import { useServiceBack } from './useServiceBack';

export interface Loaded<T> {
  /** The answer for the current key (kept while it reloads), or null. */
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
 * A failure keeps the previous data and sets error to errorText(failure, fallback); the screen shows
 * the error in place of the data (kit/LoadFailed, with reload as its Try again) until a load lands.
 * A change of `refresh` (a Refresh counter) loads again as reload() does, keeping what shows meanwhile.
 */
export function useLoaded<T>(load: () => Promise<T>, key: string, fallback: string, refresh: unknown = null): Loaded<T> {
  const [state, setState] = useState<LoadedState<T>>({ key: null, data: null, error: null, reloading: false });
  const tickets = useRef(latestOnly());
  const loadRef = useRef(load);
  useEffect(() => {
    loadRef.current = load;
  });

  // A load for `forKey`; answers whether it landed (a later load taking its place counts as landed).
  const start = useCallback(
    (forKey: string): Promise<boolean> => {
      const ticket = tickets.current.begin();
      return loadRef.current().then(
        (data) => {
          if (tickets.current.isCurrent(ticket)) setState({ key: forKey, data, error: null, reloading: false });
          return true;
        },
        (err: unknown) => {
          if (!tickets.current.isCurrent(ticket)) return true;
          setState((previous) => ({
            key: forKey,
            data: previous.key === forKey ? previous.data : null,
            error: errorText(err, fallback),
            reloading: false,
          }));
          return false;
        },
      );
    },
    [fallback],
  );

  // What landed for another key (the place before) never shows for this one.
  const here = state.key === key;
  const error = here ? state.error : null;
  const back = useServiceBack(error !== null, () => {
    setState((previous) => ({ ...previous, reloading: true }));
    return start(key);
  });
  const { track } = back;

  useEffect(() => {
    void track(start(key));
    const current = tickets.current;
    return () => current.invalidate();
  }, [key, start, track]);

  const reload = useCallback(() => {
    setState((previous) => ({ ...previous, reloading: true }));
    void track(start(key));
  }, [key, start, track]);

  const refreshed = useRef(refresh);
  useEffect(() => {
    if (Object.is(refreshed.current, refresh)) return;
    refreshed.current = refresh;
    reload();
  }, [refresh, reload]);

  const loading = !here || state.reloading;
  return { data: here ? state.data : null, error, loading, reload };
}
