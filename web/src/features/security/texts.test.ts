// The security section's texts: recovery codes left and the set-up code rule.
import { describe, expect, it } from 'vitest';
import type { MfaStatus } from '../../api/records';
import { mfaStatusLine, setupCodeReady } from './texts';

describe('security texts', () => {
  it.each([
    [{ enabled: true, recoveryCodesRemaining: 1, required: false }, '1 recovery code left.'],
    [{ enabled: true, recoveryCodesRemaining: 0, required: false }, '0 recovery codes left.'],
    [{ enabled: true, recoveryCodesRemaining: 8, required: true }, '8 recovery codes left · required for your account.'],
  ] as [MfaStatus, string][])('%j reads %j', (status, line) => {
    expect(mfaStatusLine(status)).toBe(line);
  });

  it.each([
    ['12345', false],
    ['      ', false],
    [' 123456 ', true],
    ['abcdef', true],
  ])('a set-up code %j can be confirmed: %s', (code, ready) => {
    expect(setupCodeReady(code)).toBe(ready);
  });
});
