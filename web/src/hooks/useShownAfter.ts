// Something that appears a moment after it is asked for and goes at once: the details rail, which
// would otherwise come in under the pointer between the two clicks of a double-click.
import { useEffect, useState } from 'react';

/** True once `wanted` has held for `delayMs` without a break; false as soon as it stops. */
export function useShownAfter(wanted: boolean, delayMs: number): boolean {
  const [settled, setSettled] = useState(false);
  useEffect(() => {
    if (!wanted) return undefined;
    const timer = setTimeout(() => setSettled(true), delayMs);
    return () => {
      clearTimeout(timer);
      setSettled(false);
    };
  }, [wanted, delayMs]);
  return wanted && settled;
}
