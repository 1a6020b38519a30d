// Usage sharing and the daily usage ping. The native side builds and sends the ping; the page only
// decides when.
import { sendTelemetryPing } from './commands';
import { readKey, writeKey } from './localStore';

export const PING_INTERVAL_MS = 86_400_000;

export function usageSharingEnabled(): boolean {
  return readKey('kx:telemetry') !== 'off';
}

/** Sends the ping when sharing is on and the last one is at least a day old. Never fails. */
export function pingIfDue(now: number = Date.now()): void {
  if (!usageSharingEnabled()) return;
  const last = Number(readKey('kx:telemetry-last') ?? '0');
  const lastPing = Number.isFinite(last) ? last : 0;
  if (now - lastPing < PING_INTERVAL_MS) return;
  // Recorded first, so a slow or failed ping is not repeated by the next start on the same day.
  writeKey('kx:telemetry-last', String(now));
  sendTelemetryPing().catch(() => undefined);
}

export function setUsageSharing(on: boolean): void {
  writeKey('kx:telemetry', on ? 'on' : 'off');
  if (on) pingIfDue();
}
