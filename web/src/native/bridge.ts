// The page's transport to the native program: commands go out through the WebKit script message
// handler "kwd" and come back as a promise; native events arrive through window.__kwdEvent, which this
// module defines as soon as it is loaded (main.tsx imports it first).

export type Unlisten = () => void;
export type EventHandler = (payload: unknown) => void;

interface ReplyingHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { kwd?: ReplyingHandler } };
    __kwdEvent?: (name: unknown, payload: unknown) => void;
  }
}

export const NO_BRIDGE_TEXT = 'The desktop app is not available.';

const handlers = new Map<string, Set<EventHandler>>();

function dispatchEvent(name: unknown, payload: unknown): void {
  if (typeof name !== 'string') return;
  const set = handlers.get(name);
  if (!set) return;
  // A copy: a handler may unlisten (itself or another) while the event is delivered.
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (err) {
      console.error(`[bridge] handler of ${name} failed`, err);
    }
  }
}

if (typeof window !== 'undefined') window.__kwdEvent = dispatchEvent;

/** Subscribes to a native event; the answer ends the subscription (calling it twice is harmless). */
export function listen(name: string, handler: EventHandler): Unlisten {
  let set = handlers.get(name);
  if (!set) {
    set = new Set();
    handlers.set(name, set);
  }
  const own: EventHandler = (payload) => handler(payload);
  set.add(own);
  return () => {
    const current = handlers.get(name);
    if (!current) return;
    current.delete(own);
    if (current.size === 0) handlers.delete(name);
  };
}

/** The same subscription in the promise form that callers of the event interface expect. */
export function listenEvent(name: string, handler: EventHandler): Promise<Unlisten> {
  return Promise.resolve(listen(name, handler));
}

/**
 * Sends one named command with its arguments. Resolves with the command's JSON value; a native failure
 * rejects with its plain text (a string, never an error object).
 */
export async function invokeCommand<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const channel = typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.kwd;
  if (!channel) return rejectWithText(NO_BRIDGE_TEXT);
  let value: unknown;
  try {
    value = await channel.postMessage({ cmd, args });
  } catch (err) {
    return rejectWithText(err instanceof Error ? err.message : String(err));
  }
  return value as T;
}

function rejectWithText(text: string): Promise<never> {
  // Native failures reach the page as plain texts by design; callers show their own sentence.
  return Promise.reject(text);
}
