// One run at a time. Each run holds a generation number; anything that makes the stored state
// belong elsewhere (a new root, Stop syncing, a new selection) or a newer run moves the generation
// on, and a run whose generation is gone writes nothing and reports nothing from then on.

let generation = 0;
let stopRequested = false;
let active: Promise<void> | null = null;

export interface RunTicket {
  readonly generation: number;
}

/** True while the run still owns the stored state and the report callback. */
export function isCurrent(ticket: RunTicket): boolean {
  return ticket.generation === generation;
}

/** Ends the authority of any run under way: it stops at its next check, silently. */
export function supersedeRuns(): void {
  generation += 1;
}

/** Sets the stop flag that the run reads at its stop checks. */
export function requestSyncStop(): void {
  stopRequested = true;
}

export function stopIsRequested(): boolean {
  return stopRequested;
}

export function isSyncRunning(): boolean {
  return active !== null;
}

/**
 * Runs body as the only run: a run under way is superseded and awaited first. The stop flag is
 * cleared when the body starts, so a stop asked for while nothing ran has no effect.
 */
export async function exclusiveRun(body: (ticket: RunTicket) => Promise<void>): Promise<void> {
  while (active) {
    supersedeRuns();
    await active.catch(() => undefined);
  }
  const ticket: RunTicket = { generation: ++generation };
  stopRequested = false;
  const running = body(ticket);
  active = running;
  try {
    await running;
  } finally {
    if (active === running) active = null;
  }
}
