import { describe, expect, it } from 'vitest';
import { expiryDays, expiryField, inviteAddresses, invitedNotice, isPastExpiry, shareLinkUrl, shareSettings } from './rules';

describe('share rules', () => {
  // Noon local time keeps local and UTC dates the same in any test time zone within ±11 h.
  const now = new Date(2026, 11, 17, 12, 0, 0);
  const today = now.toISOString().slice(0, 10);

  it('counts expiry days up to the end of the chosen local day, at least 1', () => {
    expect(expiryDays(today, now)).toBe(1);
    expect(expiryDays('2026-12-18', now)).toBe(2);
    expect(expiryDays('2026-12-31', now)).toBe(15);
    expect(expiryDays('2026-12-01', now)).toBe(1);
  });

  it('refuses dates before today in UTC only', () => {
    expect(isPastExpiry('2026-12-16', now)).toBe(true);
    expect(isPastExpiry(today, now)).toBe(false);
    expect(isPastExpiry('', now)).toBe(false);
  });

  it('builds the settings: days, then removePassword or a password', () => {
    const cases: [Parameters<typeof shareSettings>[0], object][] = [
      [{ expiry: '', password: '', removePassword: false }, { expiresInDays: 0 }],
      [{ expiry: today, password: 'pw', removePassword: false }, { expiresInDays: 1, password: 'pw' }],
      [{ expiry: '', password: 'pw', removePassword: true }, { expiresInDays: 0, removePassword: true }],
    ];
    for (const [form, body] of cases) expect(shareSettings(form, now)).toEqual(body);
    expect(Object.keys(shareSettings({ expiry: '', password: 'x', removePassword: false }, now))).toEqual([
      'expiresInDays',
      'password',
    ]);
  });

  it('reads the expiry date of a link and builds its public address', () => {
    expect(expiryField({ expiresAt: '2026-12-31T23:59:59.000Z' })).toBe('2026-12-31');
    expect(expiryField({ expiresAt: null })).toBe('');
    expect(expiryField(null)).toBe('');
    expect(shareLinkUrl({ token: 'abc' }, 'https://k.example')).toBe('https://k.example/s/abc');
    expect(shareLinkUrl(null, 'https://k.example')).toBe('');
    expect(shareLinkUrl({ token: '' }, 'https://k.example')).toBe('');
  });

  it('splits invites at commas and white space, in the order typed', () => {
    expect(inviteAddresses('a@x.example, b@x.example c@x.example')).toEqual(['a@x.example', 'b@x.example', 'c@x.example']);
    expect(inviteAddresses(' ,\n, ')).toEqual([]);
    expect(inviteAddresses('a@x.example,,\tb@x.example')).toEqual(['a@x.example', 'b@x.example']);
    expect(invitedNotice(['a@x.example'])).toBe('Invited a@x.example.');
    expect(invitedNotice(['a', 'b', 'c'])).toBe('Invited 3 people.');
  });
});
