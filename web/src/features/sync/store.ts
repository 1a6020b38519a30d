// What the Sync page shows, kept outside the page so that a run goes on, and its state stays shown,
// while the user is elsewhere in the window.
import { useSyncExternalStore } from 'react';
import type { SyncProgress } from './engine';
import { SELECT_ALL, type SyncSelection } from './settings';

export interface SyncView {
  root: string | null;
  selection: SyncSelection;
  /** The last report of the sync engine; none at start and after Stop syncing. */
  progress: SyncProgress | null;
  vfsLetter: string | null;
  freeLetters: string[];
}

export const INITIAL_SYNC_VIEW: SyncView = Object.freeze({
  root: null,
  selection: SELECT_ALL,
  progress: null,
  vfsLetter: null,
  freeLetters: [],
});

let view: SyncView = INITIAL_SYNC_VIEW;
const listeners = new Set<() => void>();

export function syncView(): SyncView {
  return view;
}

export function updateSyncView(change: Partial<SyncView>): void {
  view = { ...view, ...change };
  for (const listener of [...listeners]) listener();
}

export function resetSyncView(): void {
  updateSyncView(INITIAL_SYNC_VIEW);
}

/** Calls listener after every change; the answer ends the watch. */
export function watchSyncView(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useSyncView(): SyncView {
  return useSyncExternalStore(watchSyncView, syncView, syncView);
}
