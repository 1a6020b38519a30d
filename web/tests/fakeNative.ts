// A stand-in for the shell's command channel: answers commands from a table and records every call.
import { vi } from 'vitest';

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface NativeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeNative {
  calls: NativeCall[];
  callsOf(cmd: string): NativeCall[];
  /** An answer for a command: a value, a function of the arguments, or rejectWith(text). */
  answer(cmd: string, value: Answer): void;
  emit(name: string, payload: unknown): void;
}

export class Rejection {
  constructor(readonly text: string) {}
}

export function rejectWith(text: string): Rejection {
  return new Rejection(text);
}

export function installFakeNative(answers: Record<string, Answer> = {}): FakeNative {
  const table = new Map<string, Answer>(Object.entries(answers));
  const calls: NativeCall[] = [];
  const postMessage = vi.fn(async (message: { cmd: string; args: Record<string, unknown> }) => {
    calls.push({ cmd: message.cmd, args: message.args });
    let answer = table.has(message.cmd) ? table.get(message.cmd) : null;
    if (typeof answer === 'function') answer = (answer as (a: Record<string, unknown>) => unknown)(message.args);
    answer = await answer;
    if (answer instanceof Rejection) throw new Error(answer.text);
    return answer;
  });
  window.webkit = { messageHandlers: { kwd: { postMessage } } };
  return {
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    answer: (cmd, value) => table.set(cmd, value),
    emit: (name, payload) => window.__kwdEvent?.(name, payload),
  };
}

/** Lets pending promise callbacks run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
}
