// Update check, install and the schedule that offers an update to the user.
import { listen } from './bridge';
import { UPDATER_PROGRESS } from './events';
import { restartApp, updaterCheck, updaterDownloadAndInstall, type AvailableUpdate } from './plugins';

export type { AvailableUpdate };

export const UPDATE_FIRST_CHECK_MS = 2_000;
export const UPDATE_CHECK_INTERVAL_MS = 21_600_000;
export const UPDATE_FOCUS_RECHECK_MS = 1_800_000;
export const UPDATE_SNOOZE_MS = 86_400_000;

/** The last time the user chose Later; held in memory only. */
export interface UpdateSnooze {
  version: string;
  at: number;
}

/** The available update, or null; any failure also answers null. */
export async function checkForUpdate(): Promise<AvailableUpdate | null> {
  try {
    const update = await updaterCheck();
    return update && typeof update.version === 'string' ? update : null;
  } catch {
    return null;
  }
}

interface ProgressEvent {
  event?: unknown;
  data?: { contentLength?: unknown; chunkLength?: unknown };
}

/**
 * Downloads and installs the update, reporting progress 0..1, then restarts the program. Rejects (with
 * the native text) when any step fails.
 */
export async function installUpdate(onProgress?: (fraction: number) => void): Promise<void> {
  let total = 0;
  let received = 0;
  const unlisten = listen(UPDATER_PROGRESS, (payload) => {
    const { event, data } = (payload ?? {}) as ProgressEvent;
    if (event === 'Started') {
      total = typeof data?.contentLength === 'number' ? data.contentLength : 0;
    } else if (event === 'Progress') {
      received += typeof data?.chunkLength === 'number' ? data.chunkLength : 0;
      if (onProgress && total > 0) onProgress(Math.min(1, received / total));
    } else if (event === 'Finished') {
      onProgress?.(1);
    }
  });
  try {
    await updaterDownloadAndInstall();
  } finally {
    unlisten();
  }
  await restartApp();
}

const UPDATE_FAILED = 'The update could not be installed';
const REASON_LIMIT = 160;

/**
 * The short sentence shown when an update could not be installed: the native reason (a plain text, or
 * an error's message) on one line after a fixed start, e.g. "The update could not be installed: no
 * update public key is configured."
 */
export function updateFailureText(err: unknown): string {
  const raw = typeof err === 'string' ? err : err instanceof Error ? err.message : '';
  const reason = (raw.split('\n')[0] ?? '').trim().replace(/[.\s]+$/, '');
  if (reason === '') return `${UPDATE_FAILED}.`;
  const short = reason.length > REASON_LIMIT ? `${reason.slice(0, REASON_LIMIT - 1)}…` : reason;
  return `${UPDATE_FAILED}: ${short}.`;
}

export interface UpdateOffer {
  update: AvailableUpdate | null;
  visible: boolean;
}

export interface UpdateWatcherOptions {
  check?: () => Promise<AvailableUpdate | null>;
  now?: () => number;
  onChange?: () => void;
}

/** One per main window: checks on a schedule and on focus, and remembers "Later" per version. */
export class UpdateWatcher {
  private update: AvailableUpdate | null = null;
  private snoozed: UpdateSnooze | null = null;
  private lastCheck = 0;
  private timers: ReturnType<typeof setTimeout>[] = [];
  private running = false;
  private readonly check: () => Promise<AvailableUpdate | null>;
  private readonly now: () => number;
  private readonly onChange: () => void;
  private readonly focusListener = () => this.onFocus();
  private readonly listeners = new Set<() => void>();

  constructor(options: UpdateWatcherOptions = {}) {
    this.check = options.check ?? checkForUpdate;
    this.now = options.now ?? Date.now;
    this.onChange = options.onChange ?? (() => undefined);
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    this.timers.push(setTimeout(() => void this.checkNow(), UPDATE_FIRST_CHECK_MS));
    this.timers.push(setInterval(() => void this.checkNow(), UPDATE_CHECK_INTERVAL_MS));
    window.addEventListener('focus', this.focusListener);
  }

  stop(): void {
    this.running = false;
    for (const timer of this.timers) clearTimeout(timer);
    this.timers = [];
    window.removeEventListener('focus', this.focusListener);
  }

  /** A failed check hides the offer: the result replaces whatever was available. */
  async checkNow(): Promise<void> {
    this.lastCheck = this.now();
    const result = await this.check();
    this.update = result;
    this.changed();
  }

  /** Calls the listener after every check and snooze; answers its removal. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private changed(): void {
    this.onChange();
    for (const listener of [...this.listeners]) listener();
  }

  onFocus(): void {
    if (this.now() - this.lastCheck >= UPDATE_FOCUS_RECHECK_MS) void this.checkNow();
  }

  offer(): UpdateOffer {
    const update = this.update;
    if (!update) return { update: null, visible: false };
    const snoozed =
      this.snoozed !== null &&
      this.snoozed.version === update.version &&
      this.now() - this.snoozed.at < UPDATE_SNOOZE_MS;
    return { update, visible: !snoozed };
  }

  snooze(): void {
    if (!this.update) return;
    this.snoozed = { version: this.update.version, at: this.now() };
    this.changed();
  }
}
