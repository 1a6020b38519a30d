// The one place where the page's sync actions meet the sync engine.

/** One report of a sync run. */
export interface SyncProgress {
  state: 'running' | 'done' | 'error';
  downloaded: number;
  total: number;
  message?: string;
}
