// The transfer table and the dock's flags: one record per transfer id, the latest event of each, in
// the order the ids first arrived; finished rows linger, then leave; failed rows wait for the user.
import type { XferEvent } from '../../native/records';

export const DONE_ROW_LINGER_MS = 5_000;

export interface DockState {
  transfers: ReadonlyMap<string, XferEvent>;
  visible: boolean;
  closed: boolean;
  minimized: boolean;
  autoHide: boolean;
}

export const INITIAL_DOCK: DockState = {
  transfers: new Map(),
  visible: false,
  closed: false,
  minimized: false,
  autoHide: false,
};

export type DockAction =
  | { type: 'event'; event: XferEvent }
  | { type: 'linger-expired' }
  | { type: 'clear-finished' }
  | { type: 'toggle' }
  | { type: 'close' }
  | { type: 'reopen' };

/** A usable event: an id and a known state; anything else from the bridge is ignored. */
export function isXferEvent(value: unknown): value is XferEvent {
  if (!value || typeof value !== 'object') return false;
  const e = value as Partial<XferEvent>;
  return typeof e.id === 'string' && (e.state === 'running' || e.state === 'done' || e.state === 'failed');
}

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0);

/** The event with its fields as the dock reads them: a name, byte counts that are numbers. */
export function normaliseXfer(e: XferEvent): XferEvent {
  return { ...e, name: typeof e.name === 'string' ? e.name : '', done: count(e.done), total: count(e.total) };
}

function withAutoHide(state: DockState): DockState {
  return state.transfers.size === 0 && state.visible && state.autoHide ? { ...state, visible: false } : state;
}

export function dockReducer(state: DockState, action: DockAction): DockState {
  switch (action.type) {
    case 'event': {
      const { event } = action;
      const transfers = new Map(state.transfers).set(event.id, event);
      const running = event.state === 'running';
      return {
        ...state,
        transfers,
        autoHide: false,
        visible: running ? true : state.visible,
        closed: running ? false : state.closed,
      };
    }
    case 'linger-expired': {
      const kept = [...state.transfers].filter(([, e]) => e.state !== 'done');
      if (kept.length === state.transfers.size) return state;
      return withAutoHide({ ...state, transfers: new Map(kept), autoHide: true });
    }
    case 'clear-finished': {
      const kept = [...state.transfers].filter(([, e]) => e.state === 'running');
      return { ...state, autoHide: false, transfers: new Map(kept) };
    }
    case 'toggle':
      return { ...state, minimized: !state.minimized };
    case 'close':
      return { ...state, closed: true };
    case 'reopen':
      return { ...state, closed: false };
  }
}

export function runningCount(state: DockState): number {
  let count = 0;
  for (const e of state.transfers.values()) if (e.state === 'running') count += 1;
  return count;
}

/** The percentage of a running row: "…" while the total is unknown. */
export function progressText(e: Pick<XferEvent, 'done' | 'total'>): string {
  if (!(e.total > 0)) return '…';
  return `${Math.round((e.done / e.total) * 100)}%`;
}

export function progressWidth(e: Pick<XferEvent, 'done' | 'total'>): string | null {
  if (!(e.total > 0)) return null;
  return `${Math.min(100, (e.done / e.total) * 100)}%`;
}
