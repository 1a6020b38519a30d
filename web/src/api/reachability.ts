// Whether the service answered the page's last request. When it answers again after a request could
// not reach it, every listener hears it once: what shows that it could not be reached loads again.

let unreachable = false;
const listeners = new Set<() => void>();

/** A request could not be made at all (no network, refused, dropped). */
export function noteUnreachable(): void {
  unreachable = true;
}

/** The service answered (any status): it is reachable. */
export function noteAnswered(): void {
  if (!unreachable) return;
  unreachable = false;
  for (const listener of [...listeners]) listener();
}

/** Calls `listener` each time the service answers again after it could not be reached; answers the removal. */
export function onServiceBack(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
