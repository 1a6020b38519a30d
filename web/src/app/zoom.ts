// The interface size: a zoom factor of the whole web view, remembered under "ui-scale".
import { readKey, writeKey } from '../native/localStore';
import { setWebviewZoom } from '../native/plugins';

export const UI_SCALE_STEPS = [0.9, 1, 1.15, 1.3, 1.5, 1.75] as const;
const DEFAULT_STEP = 1;

/** The stored factor when it is exactly one of the steps, else 1. */
export function readUiScale(): number {
  const stored = readKey('ui-scale');
  if (stored === null) return 1;
  const value = Number(stored);
  return (UI_SCALE_STEPS as readonly number[]).includes(value) ? value : 1;
}

export function applyUiScale(factor: number): void {
  writeKey('ui-scale', String(factor));
  setWebviewZoom(factor).catch(() => undefined);
}

/** One step up (+1) or down (-1); at either end the same factor is applied again. */
export function stepUiScale(direction: 1 | -1): void {
  const steps = UI_SCALE_STEPS as readonly number[];
  let index = steps.indexOf(readUiScale());
  if (index < 0) index = DEFAULT_STEP;
  const next = Math.min(steps.length - 1, Math.max(0, index + direction));
  applyUiScale(steps[next] ?? 1);
}

/** The zoom keys for a key press, or null when the press is not one of them. */
export function zoomKeyAction(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey'>): 'up' | 'down' | 'reset' | null {
  if (!event.ctrlKey && !event.metaKey) return null;
  switch (event.key) {
    case '=':
    case '+':
      return 'up';
    case '-':
    case '_':
      return 'down';
    case '0':
      return 'reset';
    default:
      return null;
  }
}

/** Applies the stored factor and listens for the zoom keys; answers the function that stops listening. */
export function installUiScaleKeys(): () => void {
  applyUiScale(readUiScale());
  const onKey = (event: KeyboardEvent) => {
    const action = zoomKeyAction(event);
    if (action === null) return;
    event.preventDefault();
    if (action === 'up') stepUiScale(1);
    else if (action === 'down') stepUiScale(-1);
    else applyUiScale(1);
  };
  window.addEventListener('keydown', onKey);
  return () => window.removeEventListener('keydown', onKey);
}
