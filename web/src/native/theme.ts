// The theme: the root element's data-theme attribute, remembered under "kx:theme".
import { readKey, writeKey } from './localStore';

export type Theme = 'light' | 'dark' | 'system';

/** "dark" or "system" only when stored exactly so; anything else is the light theme. */
export function storedTheme(): Theme {
  const value = readKey('kx:theme');
  return value === 'dark' || value === 'system' ? value : 'light';
}

export function applyStoredTheme(): void {
  document.documentElement.setAttribute('data-theme', storedTheme());
}

export function setTheme(theme: Theme): void {
  document.documentElement.setAttribute('data-theme', theme);
  writeKey('kx:theme', theme);
}
