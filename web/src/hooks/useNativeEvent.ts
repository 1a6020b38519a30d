// One subscription to a native event for the life of the component: the handler may change at every
// draw without the subscription being dropped and made again (an event in that gap would be lost).
import { useEffect, useRef } from 'react';

export type Subscribe<T> = (handler: (payload: T) => void) => () => void;

export function useNativeEvent<T>(subscribe: Subscribe<T>, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => subscribe((payload) => latest.current(payload)), [subscribe]);
}
