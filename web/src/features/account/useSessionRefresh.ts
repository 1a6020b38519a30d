import { useEffect, useRef } from 'react';
import type { UserRecord } from '../../api/records';
import { createSessionRefresher } from './session';

/** Keeps the token fresh while a user is signed in; onExpired when the service refuses it. */
export function useSessionRefresh(user: UserRecord | null, onExpired: () => void): void {
  const expiredRef = useRef(onExpired);
  useEffect(() => {
    expiredRef.current = onExpired;
  });
  const refresherRef = useRef<ReturnType<typeof createSessionRefresher> | null>(null);
  useEffect(() => {
    const refresher = createSessionRefresher({ onExpired: () => expiredRef.current() });
    refresherRef.current = refresher;
    return () => refresher.stop();
  }, []);
  useEffect(() => {
    refresherRef.current?.setUser(user);
  }, [user]);
}
