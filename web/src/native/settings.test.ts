import { describe, expect, it } from 'vitest';
import { installFakeNative, settle } from '../../tests/fakeNative';
import { MIRRORED_KEYS, STORAGE_DEFAULTS, STORAGE_KEYS } from './localStore';
import { applyStoredTheme, setTheme, storedTheme } from './theme';
import { PING_INTERVAL_MS, pingIfDue, setUsageSharing, usageSharingEnabled } from './usage';

describe('local-storage key table', () => {
  it('lists every key once; all but ui-scale begin with kx:', () => {
    const keys = Object.values(STORAGE_KEYS);
    expect(new Set(keys).size).toBe(keys.length);
    expect(keys).toHaveLength(18);
    expect(keys.filter((k) => !k.startsWith('kx:'))).toEqual(['ui-scale']);
    expect(Object.keys(STORAGE_DEFAULTS).sort()).toEqual([...keys].sort());
  });

  it('has the documented defaults and mirrors the six settings and the sync folder\'s account', () => {
    expect(STORAGE_DEFAULTS['kx:theme']).toBe('light');
    expect(STORAGE_DEFAULTS['kx:telemetry']).toBe('on');
    expect(STORAGE_DEFAULTS['kx:telemetry-last']).toBe(0);
    expect(STORAGE_DEFAULTS['ui-scale']).toBe(1);
    expect(STORAGE_DEFAULTS['kx:sync:selection']).toEqual({ mode: 'all' });
    expect(STORAGE_DEFAULTS['kx:token']).toBeNull();
    expect([...MIRRORED_KEYS].sort()).toEqual(
      ['kx:sync:driveLetter', 'kx:sync:driveMode', 'kx:sync:owner', 'kx:sync:quota', 'kx:sync:root', 'kx:sync:selection', 'kx:vfs:letter'].sort(),
    );
  });
});

describe('theme', () => {
  const cases: [string | null, string][] = [
    [null, 'light'],
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['Dark', 'light'],
    [' dark', 'light'],
    ['blue', 'light'],
  ];

  it.each(cases)('stored %j reads as %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('kx:theme', stored);
    expect(storedTheme()).toBe(expected);
    applyStoredTheme();
    expect(document.documentElement.getAttribute('data-theme')).toBe(expected);
  });

  it('setTheme sets the attribute and stores the choice', () => {
    setTheme('system');
    expect(document.documentElement.getAttribute('data-theme')).toBe('system');
    expect(localStorage.getItem('kx:theme')).toBe('system');
  });
});

describe('usage ping', () => {
  const NOW = 1_800_000_000_000;
  const cases: [string, Record<string, string>, boolean][] = [
    ['never sent', {}, true],
    ['sent a day ago exactly', { 'kx:telemetry-last': String(NOW - PING_INTERVAL_MS) }, true],
    ['sent a moment less than a day ago', { 'kx:telemetry-last': String(NOW - PING_INTERVAL_MS + 1) }, false],
    ['a stored time that is not a number', { 'kx:telemetry-last': 'soon' }, true],
    ['sharing off', { 'kx:telemetry': 'off' }, false],
    ['sharing on by any other value', { 'kx:telemetry': 'OFF' }, true],
  ];

  it.each(cases)('%s', async (_name, stored, sends) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    const before = localStorage.getItem('kx:telemetry-last');
    const native = installFakeNative();
    pingIfDue(NOW);
    await settle();
    expect(native.callsOf('send_telemetry_ping')).toHaveLength(sends ? 1 : 0);
    if (sends) {
      expect(native.callsOf('send_telemetry_ping')[0]?.args).toEqual({});
      expect(localStorage.getItem('kx:telemetry-last')).toBe(String(NOW));
    } else {
      expect(localStorage.getItem('kx:telemetry-last')).toBe(before);
    }
  });

  it('records the time even when the ping command fails', async () => {
    installFakeNative({ send_telemetry_ping: Promise.reject(new Error('down')) });
    pingIfDue(NOW);
    await settle();
    expect(localStorage.getItem('kx:telemetry-last')).toBe(String(NOW));
  });

  it('turning sharing on stores it and pings when due; off stores it and sends nothing', async () => {
    const native = installFakeNative();
    setUsageSharing(false);
    expect(localStorage.getItem('kx:telemetry')).toBe('off');
    expect(usageSharingEnabled()).toBe(false);
    expect(native.callsOf('send_telemetry_ping')).toHaveLength(0);
    setUsageSharing(true);
    await settle();
    expect(localStorage.getItem('kx:telemetry')).toBe('on');
    expect(native.callsOf('send_telemetry_ping')).toHaveLength(1);
  });
});
