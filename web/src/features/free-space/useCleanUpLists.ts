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
  const generation = useRef(0);

  const fetchAll = useCallback(() => {
    generation.current += 1;
    const mine = generation.current;
    const take = (change: (current: CleanUpLists) => CleanUpLists) => {
      if (mine === generation.current) setLists(change);
    };
    getBreakdown().then(
      (breakdown) => take((c) => ({ ...c, breakdown })),
      (err: unknown) => take((c) => ({ ...c, breakdownError: errorText(err, 'Could not load the storage breakdown.') })),
    );
    listBiggestFiles().then(
      (largest) => take((c) => ({ ...c, largest })),
      (err: unknown) => take((c) => ({ ...c, largestError: errorText(err, 'Could not load the largest files.') })),
    );
    findDuplicates().then(
      (duplicates) => take((c) => ({ ...c, duplicates })),
      (err: unknown) => take((c) => ({ ...c, duplicatesError: errorText(err, 'Could not find duplicates.') })),
    );
  }, []);

  useEffect(() => {
    fetchAll();
    return () => {
      generation.current += 1;
    };
  }, [fetchAll]);

  /** A fresh load: the error lines clear, what shows stays until each reply replaces it. */
  const load = useCallback(() => {
    setLists((current) => ({ ...current, error: null, breakdownError: null, largestError: null, duplicatesError: null }));
    fetchAll();
  }, [fetchAll]);

  // A list that could not be loaded loads again once the service answers again.
  useServiceBack(lists.breakdownError !== null || lists.largestError !== null || lists.duplicatesError !== null, load);

  /** Drops a file from the shown list at once (it went to the Trash). */
  const dropLargest = useCallback((id: string) => {
    setLists((c) => ({ ...c, largest: c.largest?.filter((file) => file.id !== id) ?? null }));
  }, []);

  const setError = useCallback((error: string | null) => setLists((c) => ({ ...c, error })), []);

  return { lists, load, dropLargest, setError };
}
