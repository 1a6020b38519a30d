// The dialog's three lists, loaded together. Only the latest load's replies are taken, so an older
// reply that lands late cannot bring back a file that was moved to the Trash meanwhile.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../api/client';
import { useServiceBack } from '../../hooks/useServiceBack';
import { findDuplicates, getBreakdown, listBiggestFiles, type BiggestFile } from '../../api/library';
import type { DuplicateReport, StorageBreakdown } from '../../api/records';

export interface CleanUpLists {
  breakdown: StorageBreakdown | null;
  largest: BiggestFile[] | null;
  duplicates: DuplicateReport | null;
  /** The failure of a change (a move to the Trash, a reclaim). */
  error: string | null;
  breakdownError: string | null;
  largestError: string | null;
  duplicatesError: string | null;
}

const EMPTY: CleanUpLists = {
  breakdown: null,
  largest: null,
  duplicates: null,
  error: null,
  breakdownError: null,
  largestError: null,
  duplicatesError: null,
};

export function useCleanUpLists() {
  const [lists, setLists] = useState<CleanUpLists>(EMPTY);
  // The first load starts with the dialog.
  const [loading, setLoading] = useState(true);
  const generation = useRef(0);

  // The three lists; answers whether all of them came (a later load taking its place counts).
  const fetchAll = useCallback((): Promise<boolean> => {
    generation.current += 1;
    const mine = generation.current;
    const current = () => mine === generation.current;
    const take = (change: (current: CleanUpLists) => CleanUpLists) => {
      if (current()) setLists(change);
    };
    const one = <T,>(request: Promise<T>, landed: (value: T) => (c: CleanUpLists) => CleanUpLists, failed: (text: (fallback: string) => string) => (c: CleanUpLists) => CleanUpLists) =>
      request.then(
        (value) => {
          take(landed(value));
          return true;
        },
        (err: unknown) => {
          take(failed((fallback) => errorText(err, fallback)));
          return !current();
        },
      );
    return Promise.all([
      one(
        getBreakdown(),
        (breakdown) => (c) => ({ ...c, breakdown, breakdownError: null }),
        (text) => (c) => ({ ...c, breakdownError: text('Could not load the storage breakdown.') }),
      ),
      one(
        listBiggestFiles(),
        (largest) => (c) => ({ ...c, largest, largestError: null }),
        (text) => (c) => ({ ...c, largestError: text('Could not load the largest files.') }),
      ),
      one(
        findDuplicates(),
        (duplicates) => (c) => ({ ...c, duplicates, duplicatesError: null }),
        (text) => (c) => ({ ...c, duplicatesError: text('Could not find duplicates.') }),
      ),
    ]).then((each) => {
      if (current()) setLoading(false);
      return each.every(Boolean);
    });
  }, []);

  const failed = lists.breakdownError !== null || lists.largestError !== null || lists.duplicatesError !== null;
  // A list that could not be loaded loads again once the service answers again: once per sign, never
  // on the answers of this dialog's own loads, and not again and again while one endpoint fails.
  const { track, retrying } = useServiceBack(failed, fetchAll);

  useEffect(() => {
    void track(fetchAll());
    return () => {
      generation.current += 1;
    };
  }, [fetchAll, track]);

  /** A fresh load: the error lines clear, what shows stays until each reply replaces it. */
  const load = useCallback(() => {
    setLists((current) => ({ ...current, error: null, breakdownError: null, largestError: null, duplicatesError: null }));
    setLoading(true);
    void track(fetchAll());
  }, [fetchAll, track]);

  /** Drops a file from the shown list at once (it went to the Trash). */
  const dropLargest = useCallback((id: string) => {
    setLists((c) => ({ ...c, largest: c.largest?.filter((file) => file.id !== id) ?? null }));
  }, []);

  const setError = useCallback((error: string | null) => setLists((c) => ({ ...c, error })), []);

  /** A load runs now (one of its own after the service came back too): Try again waits. */
  const busy = loading || retrying;
  return { lists, busy, load, dropLargest, setError };
}
