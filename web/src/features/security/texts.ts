// Texts of the security section that depend on values.
import type { MfaStatus } from '../../api/records';

/** "8 recovery codes left · required for your account." */
export function mfaStatusLine(status: MfaStatus): string {
  const n = status.recoveryCodesRemaining;
  const codes = `${n} recovery code${n === 1 ? '' : 's'} left`;
  return `${codes}${status.required ? ' · required for your account' : ''}.`;
}

/** Confirm needs at least six characters once trimmed. */
export function setupCodeReady(code: string): boolean {
  return code.trim().length >= 6;
}

export const FEEDBACK_TOPIC = 'Korvane Drive (desktop)';
