// Overlapping loads: only the one started last may land. Each load takes a ticket when it starts and
// checks it before writing its result.

export interface LatestOnly {
  /** A ticket for a load that starts now; every earlier ticket stops being current. */
  begin(): number;
  isCurrent(ticket: number): boolean;
  /** Makes every ticket given so far stale (for example at sign-out). */
  invalidate(): void;
}

export function latestOnly(): LatestOnly {
  let latest = 0;
  return {
    begin: () => {
      latest += 1;
      return latest;
    },
    isCurrent: (ticket) => ticket === latest,
    invalidate: () => {
      latest += 1;
    },
  };
}
