import { describe, expect, it } from 'vitest';
import { installFakeNative } from '../../tests/fakeNative';
import { LINK_REFUSED_TEXT } from '../kit/links';
import { openServiceUrl } from './links';

describe('openServiceUrl', () => {
  it('opens https addresses and refuses anything else without asking the shell', async () => {
    const native = installFakeNative();
    await openServiceUrl('https://korvane.example/s/tok', null);
    await expect(openServiceUrl('javascript:alert(1)', null)).rejects.toBe(LINK_REFUSED_TEXT);
    await expect(openServiceUrl('file:///etc/passwd', null)).rejects.toBe(LINK_REFUSED_TEXT);
    expect(native.calls).toEqual([{ cmd: 'open_url', args: { url: 'https://korvane.example/s/tok' } }]);
  });
});
