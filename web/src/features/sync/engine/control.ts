// One run at a time. Each run holds a generation number; anything that makes the stored state
// belong elsewhere (a new root, Stop syncing, a new selection) or a newer run moves the generation
// on, and a run whose generation is gone reports nothing from then on and stops at its next check.
// The stored state itself has an epoch that only clearing it (a new root, Stop syncing) moves on: a
// run stopped by a new selection or a newer run still records what it finished, since its records
// stay valid; a run whose state was cleared writes nothing more.

let generation = 0;
let epoch = 0;
let stopRequested = false;
let active: Promise<void> | null = null;
/** How many runs were asked for: a run still waiting when a newer one is asked for never starts. */
let asked = 0;

export interface RunTicket {
  readonly generation: number;
  readonly epoch: number;
}

/** True while the run still owns the report callback and the feed position. */
export function isCurrent(ticket: RunTicket): boolean {
  return ticket.generation === generation;
}

/** True while the stored records are still those the run started from (it may store into them). */
export function ownsState(ticket: RunTicket): boolean {
  return ticket.epoch === epoch;
}

/**
 * Ends the authority of any run under way: it stops at its next check, silently. stateCleared: the
 * stored records are gone too, so the run must not write them back.
 */
export function supersedeRuns(stateCleared = false): void {
  generation += 1;
  if (stateCleared) epoch += 1;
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
 * Runs body as the only run: a run under way is superseded and awaited first. A run that was
 * waiting ends without doing anything when the stored state it was asked for is gone meanwhile
 * (Stop syncing, a new root) or a newer run was asked for. The stop flag is cleared when the body
 * starts, so a stop asked for while nothing ran has no effect.
 */
export async function exclusiveRun(body: (ticket: RunTicket) => Promise<void>): Promise<void> {
  const mine = ++asked;
  const askedEpoch = epoch;
  while (active) {
    supersedeRuns();
    await active.catch(() => undefined);
  }
  if (epoch !== askedEpoch || asked !== mine) return;
  const ticket: RunTicket = { generation: ++generation, epoch };
  stopRequested = false;
  const running = body(ticket);
  active = running;
  try {
    await running;
  } finally {
    if (active === running) active = null;
  }
}
