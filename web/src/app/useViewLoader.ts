// loadView: the current route's lists, then the usage figures. Changes of account, route, folder or
// search text load LOAD_DEBOUNCE_MS later; only the load started last may land, and nothing started
// under an ended session, or still under way once the window went away, lands at all. The usage
// figures are asked for whether or not the lists came. A failure of the lists is kept with the place
// it was for and said there in their place, a failure of the figures in the storage meter, until a
// load lands; such a load also runs by itself, quietly, once the service answers again (once per
// sign, never on the answers of its own loads: useServiceBack).
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../api/client';
import { getBreakdown } from '../api/library';
import { getUsage } from '../api/drive';
import type { StorageBreakdown, StorageUsage } from '../api/records';
import { latestOnly } from '../hooks/latestOnly';
import { useMounted } from '../hooks/useLatestOnly';
import { useServiceBack } from '../hooks/useServiceBack';
import type { AccountSession, ViewData, ViewFailure } from './context';
import type { Route } from './routes';
import type { RouteLoader } from './screen';

export const LOADING_DELAY_MS = 180;
export const LOAD_DEBOUNCE_MS = 200;
export const LOAD_FAILED_TEXT = 'Could not load your Korvane Drive.';

export interface ViewPlace {
  route: Route;
  folderId: string | null;
  query: string;
}

export interface ViewLoaderDeps {
  usage: () => Promise<StorageUsage>;
  breakdown: () => Promise<StorageBreakdown>;
}

export const DEFAULT_VIEW_DEPS: ViewLoaderDeps = { usage: getUsage, breakdown: getBreakdown };

export interface ViewLoaderInput {
  session: AccountSession;
  place: ViewPlace;
  loaderFor: (route: Route) => RouteLoader | null;
  afterLoad: (usage: StorageUsage, firstLoad: boolean) => void;
  isCurrentSession: (epoch: number) => boolean;
  deps?: ViewLoaderDeps;
}

export interface ViewLoader {
  loadView(options?: { silent?: boolean }): Promise<void>;
  viewData: ViewData | null;
  /** The last load of the lists failed: for which place, and its sentence. */
  viewFailure: ViewFailure | null;
  loading: boolean;
  /** The lists load now, shown or quiet (after the service came back): their Try again waits. */
  busy: boolean;
  /** The usage figures load now: the meter's Try again waits. */
  usageBusy: boolean;
  usage: StorageUsage | null;
  /** The sentence of the usage figures' last failure, or null once figures landed. */
  usageFailure: string | null;
  breakdown: StorageBreakdown | null;
  /** Forgets every list and figure of the account (sign-out). */
  reset(): void;
}

function isUsage(value: unknown): value is StorageUsage {
  if (!value || typeof value !== 'object') return false;
  const { used, limit } = value as { used?: unknown; limit?: unknown };
  return typeof used === 'number' && Number.isFinite(used) && typeof limit === 'number' && Number.isFinite(limit);
}

/** The trimmed search text counts only on My files. */
export function searchText(place: ViewPlace): string {
  return place.route === 'files' ? place.query.trim() : '';
}

/** Whether what was loaded for `loaded` (its search text already trimmed) is for the place shown now. */
export function isForPlace(loaded: ViewPlace, place: ViewPlace): boolean {
  if (loaded.route !== place.route) return false;
  if (place.route !== 'files') return true;
  const query = searchText(place);
  return loaded.query === query && (query !== '' || loaded.folderId === place.folderId);
}

/** The failure's sentence: a reply that is not JSON says nothing the user can act on. */
function failureText(err: unknown): string {
  return err instanceof SyntaxError ? LOAD_FAILED_TEXT : errorText(err, LOAD_FAILED_TEXT);
}

export function useViewLoader(input: ViewLoaderInput): ViewLoader {
  const [viewData, setViewData] = useState<ViewData | null>(null);
  const [viewFailure, setViewFailure] = useState<ViewFailure | null>(null);
  const [loading, setLoading] = useState(false);
  const [busy, setBusy] = useState(false);
  const [usageBusy, setUsageBusy] = useState(false);
  const [usage, setUsage] = useState<StorageUsage | null>(null);
  const [usageFailure, setUsageFailure] = useState<string | null>(null);
  const [breakdown, setBreakdown] = useState<StorageBreakdown | null>(null);
  const tickets = useRef(latestOnly());
  // The breakdown is asked after the lists and answers on its own: it keeps a latest-only line of its
  // own, so an older answer never replaces a newer one.
  const breakdownTickets = useRef(latestOnly());
  const firstLoadDone = useRef(false);
  const mounted = useMounted();
  const inputRef = useRef(input);
  useEffect(() => {
    inputRef.current = input;
  });

  // One load; answers whether everything it asked for came (a later load taking its place counts).
  const load = useCallback(async (options: { silent?: boolean } = {}): Promise<boolean> => {
    const { session, place, loaderFor, afterLoad, isCurrentSession, deps = DEFAULT_VIEW_DEPS } = inputRef.current;
    if (session.user === null || !mounted()) return true;
    const epoch = session.epoch;
    const ticket = tickets.current.begin();
    setBusy(true);
    setUsageBusy(true);
    const lands = () => mounted() && tickets.current.isCurrent(ticket) && isCurrentSession(epoch);
    const timer = options.silent ? null : setTimeout(() => lands() && setLoading(true), LOADING_DELAY_MS);
    const query = searchText(place);
    const loaded = { route: place.route, folderId: place.folderId, query };
    try {
      // The lists, then the usage figures whether or not the lists came: each says for itself
      // whether it could be loaded (the lists in their place, the figures in the meter).
      let listed = true;
      try {
        const loader = loaderFor(place.route);
        if (loader !== null) {
          const data = await loader(loaded);
          if (!lands()) return true;
          setViewData({ ...loaded, data });
        }
        setViewFailure(null);
      } catch (err) {
        if (!lands()) return true;
        setViewFailure({ ...loaded, text: failureText(err) });
        listed = false;
      }
      // The usage figures that follow never bring the loading state up over the lists.
      if (timer !== null) clearTimeout(timer);
      setLoading(false);
      setBusy(false);
      const figures = await deps.usage();
      if (!lands()) return true;
      if (!isUsage(figures)) {
        setUsageFailure(LOAD_FAILED_TEXT);
        return false;
      }
      setUsage(figures);
      setUsageFailure(null);
      const breakdownTicket = breakdownTickets.current.begin();
      const breakdownLands = () => mounted() && breakdownTickets.current.isCurrent(breakdownTicket) && isCurrentSession(epoch);
      deps.breakdown().then(
        (value) => breakdownLands() && setBreakdown(value),
        () => breakdownLands() && setBreakdown(null),
      );
      // What follows a listing (the quota mirror, the drive's remount) waits for one that succeeded.
      if (!listed) return false;
      const firstLoad = !firstLoadDone.current;
      firstLoadDone.current = true;
      afterLoad(figures, firstLoad);
      return true;
    } catch (err) {
      if (!lands()) return true;
      setUsageFailure(failureText(err));
      return false;
    } finally {
      if (timer !== null) clearTimeout(timer);
      if (mounted() && tickets.current.isCurrent(ticket)) {
        setLoading(false);
        setBusy(false);
        setUsageBusy(false);
      }
    }
  }, [mounted]);

  // What could not be loaded loads again, quietly, once the service answers again.
  const { session, place } = input;
  const back = useServiceBack(session.user !== null && (viewFailure !== null || usageFailure !== null), () => load({ silent: true }));
  const { track } = back;
  const loadView = useCallback(async (options: { silent?: boolean } = {}) => {
    await track(load(options));
  }, [track, load]);

  // One load per pause in the changes that need one.
  useEffect(() => {
    if (session.user === null) return;
    const timer = setTimeout(() => void loadView(), LOAD_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [session, place.route, place.folderId, place.query, loadView]);

  const reset = useCallback(() => {
    tickets.current.invalidate();
    breakdownTickets.current.invalidate();
    setViewData(null);
    setViewFailure(null);
    setUsage(null);
    setUsageFailure(null);
    setBreakdown(null);
    setLoading(false);
    setBusy(false);
    setUsageBusy(false);
  }, []);

  return { loadView, viewData, viewFailure, loading, busy, usageBusy, usage, usageFailure, breakdown, reset };
}
