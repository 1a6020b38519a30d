// What the views show about the on-demand drive: whether it exists on this machine (asked once per
// page load), the pinned file ids and the cache size (asked again at every change of route).
import { useCallback, useEffect, useRef, useState } from 'react';
import { getCacheSize, listPins, vdriveAvailable } from '../native/commands';
import type { AccountSession } from './context';
import type { Route } from './routes';

let availability: Promise<boolean> | null = null;

/** vdrive_available, asked once for the page's life; false when it fails. */
export function onDemandDriveAvailable(): Promise<boolean> {
  availability ??= vdriveAvailable().then(
    (answer) => answer === true,
    () => false,
  );
  return availability;
}

export interface DriveState {
  driveAvailable: boolean;
  pinnedIds: ReadonlySet<string>;
  cacheSize: number;
  refreshPins(): void;
  /** Reads driveAvailable (the last step of the start-up's settings chain). */
  readAvailability(): Promise<void>;
  reset(): void;
}

export function useDriveState(session: AccountSession, route: Route, isCurrentSession: (epoch: number) => boolean): DriveState {
  const [driveAvailable, setDriveAvailable] = useState(false);
  const [pinnedIds, setPinnedIds] = useState<ReadonlySet<string>>(new Set());
  const [cacheSize, setCacheSize] = useState(0);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const { user, epoch } = session;
  const refreshPins = useCallback(() => {
    if (user === null) return;
    // A failing command leaves the previous value in place.
    listPins().then(
      (ids) => live.current && isCurrentSession(epoch) && Array.isArray(ids) && setPinnedIds(new Set(ids)),
      () => undefined,
    );
    getCacheSize().then(
      (size) => live.current && isCurrentSession(epoch) && typeof size === 'number' && setCacheSize(size),
      () => undefined,
    );
  }, [user, epoch, isCurrentSession]);

  useEffect(() => refreshPins(), [refreshPins, route]);

  const readAvailability = useCallback(async () => {
    const answer = await onDemandDriveAvailable();
    if (live.current) setDriveAvailable(answer);
  }, []);

  const reset = useCallback(() => {
    setPinnedIds(new Set());
    setCacheSize(0);
  }, []);

  return { driveAvailable, pinnedIds, cacheSize, refreshPins, readAvailability, reset };
}
