// Whether the service answered the page's last request. When it answers again after a request could
// not reach it, every listener hears it once: what shows that it could not be reached loads again.
// The answers are counted too, so that a load can tell whether the service answered while it failed
// (then its own endpoint fails, not the way to the service).

let unreachable = false;
let answers = 0;
const listeners = new Set<() => void>();

/** A request could not be made at all (no network, refused, dropped). */
export function noteUnreachable(): void {
  unreachable = true;
}

/** The service answered (any status): it is reachable. */
export function noteAnswered(): void {
  answers += 1;
  if (!unreachable) return;
  unreachable = false;
  for (const listener of [...listeners]) listener();
}

/** How many requests the service has answered so far (any status). */
export function answerCount(): number {
  return answers;
}

/** Calls `listener` each time the service answers again after it could not be reached; answers the removal. */
export function onServiceBack(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
