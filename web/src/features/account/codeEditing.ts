// Editing rules of the six-box code input, as pure functions of the value and the box.

export const CODE_LENGTH = 6;

export interface CodeEdit {
  value: string;
  focus: number;
}

function digitsOf(text: string): string {
  return text.replace(/\D/g, '');
}

export function clampBox(index: number): number {
  return Math.min(CODE_LENGTH - 1, Math.max(0, index));
}

/** Typing into box j: null when the new text has no digit (the keystroke is ignored). */
export function typeInto(value: string, box: number, typed: string): CodeEdit | null {
  const digits = digitsOf(typed);
  if (digits === '') return null;
  const next = (value.slice(0, box) + digits + value.slice(box + digits.length)).slice(0, CODE_LENGTH);
  return { value: next, focus: clampBox(box + digits.length) };
}

/** Backspace in box j: a digit there goes with all after it; an empty box takes the one before. */
export function backspaceAt(value: string, box: number): CodeEdit | null {
  if (box < value.length) return { value: value.slice(0, box), focus: box };
  if (box === 0) return null;
  return { value: value.slice(0, box - 1), focus: box - 1 };
}

/** A paste replaces the whole value with its first six digits; null when it has none. */
export function pasteCode(text: string): CodeEdit | null {
  const digits = digitsOf(text).slice(0, CODE_LENGTH);
  if (digits === '') return null;
  return { value: digits, focus: clampBox(digits.length) };
}
