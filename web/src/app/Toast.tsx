// The toast line: one polite live region at the foot of the window; a text clears NOTICE_MS after it
// last changed.
import { useCallback, useEffect, useState } from 'react';

export const NOTICE_MS = 3_500;

export function useNotice(): {
  notice: string | null;
  showNotice: (text: string) => void;
  dismissNotice: (text: string) => void;
} {
  // A counter makes the same text shown twice restart its time.
  const [state, setState] = useState<{ text: string | null; serial: number }>({ text: null, serial: 0 });
  useEffect(() => {
    if (state.text === null) return;
    const timer = setTimeout(() => setState((s) => ({ text: null, serial: s.serial })), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [state]);
  const showNotice = useCallback((text: string) => setState((s) => ({ text, serial: s.serial + 1 })), []);
  // Only while that very text shows: a newer toast stays.
  const dismissNotice = useCallback((text: string) => setState((s) => (s.text === text ? { text: null, serial: s.serial } : s)), []);
  return { notice: state.text, showNotice, dismissNotice };
}

export function Toast({ notice }: { notice: string | null }) {
  return (
    <div className="toast-live" role="status" aria-live="polite" aria-atomic="true">
      {notice !== null && <div className="toast">{notice}</div>}
    </div>
  );
}
