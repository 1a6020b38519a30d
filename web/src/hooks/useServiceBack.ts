// Something that could not be loaded loads again by itself once the service answers again (a request
// of the page got through after one could not reach it) or the machine's network comes back; nothing
// polls the service meanwhile.
// - One try per such sign, and none for an answer of the service that comes while a load of its own
//   runs: that answer is the load's own (its lists dropped, its usage figures answered), not a sign of
//   the service coming back. The network coming back meanwhile is a sign all the same, taken once
//   that load has ended, if it failed.
// - A try that fails although the service answered meanwhile (its own other requests, or anyone's)
//   shows that its endpoint fails by itself, not the way to the service: further answers of the
//   service no longer start it, until the user asks again (Try again, another place), a load lands
//   or the network comes back. So a failing endpoint is not asked again and again, and two failed
//   loads never keep each other going with their answers.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { answerCount, onServiceBack } from '../api/reachability';

export interface ServiceBack {
  /**
   * Follows a load that the user or a change started (Try again, another place), answering whether
   * it landed; answers the same.
   */
  track(load: Promise<boolean>): Promise<boolean>;
  /** A try of its own runs now: Try again waits for it. */
  retrying: boolean;
}

interface Follow {
  failed: boolean;
  /** Loads of this screen under way (tracked ones and its own tries). */
  running: number;
  /** Whether an answer of the service may start a try (see above). */
  armed: boolean;
  /** Its own tries under way. */
  trying: number;
  /** The network came back while a load ran. */
  networkBack: boolean;
  mounted: boolean;
  tryAgain: (byService: boolean, failedNow?: boolean) => void;
}

/**
 * While `failed`, runs `again` (a load answering whether it landed) at a sign of the service coming
 * back, as said above. Every other load of the same data goes through `track`.
 */
export function useServiceBack(failed: boolean, again: () => Promise<boolean>): ServiceBack {
  const [retrying, setRetrying] = useState(false);
  const againRef = useRef(again);
  const followRef = useRef<Follow>({
    failed,
    running: 0,
    trying: 0,
    armed: true,
    networkBack: false,
    mounted: true,
    tryAgain: () => undefined,
  });
  // Layout effects: a sign that comes as soon as the failure shows is heard.
  useLayoutEffect(() => {
    againRef.current = again;
    followRef.current.failed = failed;
  });

  // Follows one load to its end; the network having come back meanwhile is taken then.
  const follow = useCallback((load: Promise<boolean>): Promise<boolean> => {
    const f = followRef.current;
    f.running += 1;
    return load
      .catch(() => false)
      .then((landed) => {
        f.running -= 1;
        if (f.running === 0 && f.networkBack) {
          f.networkBack = false;
          if (!landed) f.tryAgain(false, true);
        }
        return landed;
      });
  }, []);

  useLayoutEffect(() => {
    const f = followRef.current;
    f.mounted = true;
    f.tryAgain = (byService, failedNow = false) => {
      if (!f.mounted || !(f.failed || failedNow) || (byService && !f.armed)) return;
      if (f.running > 0) {
        if (!byService) f.networkBack = true;
        return;
      }
      const answersBefore = answerCount();
      f.trying += 1;
      setRetrying(true);
      void follow(againRef.current()).then((landed) => {
        f.trying -= 1;
        if (!landed && answerCount() > answersBefore) f.armed = false;
        if (f.mounted) setRetrying(f.trying > 0);
      });
    };
    return () => {
      f.mounted = false;
    };
  }, [follow]);

  const track = useCallback(
    (load: Promise<boolean>): Promise<boolean> => {
      followRef.current.armed = true;
      return follow(load);
    },
    [follow],
  );

  useLayoutEffect(() => {
    const f = followRef.current;
    f.failed = failed;
    if (!failed) {
      f.armed = true;
      return;
    }
    return onServiceBack(() => f.tryAgain(true));
  }, [failed]);

  // Heard also while a first load runs, which may fail for want of the network.
  useEffect(() => {
    const f = followRef.current;
    const onOnline = () => {
      f.armed = true;
      f.tryAgain(false);
    };
    window.addEventListener('online', onOnline);
    return () => window.removeEventListener('online', onOnline);
  }, []);

  return { track, retrying };
}
