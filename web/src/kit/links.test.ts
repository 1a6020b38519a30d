import { describe, expect, it } from 'vitest';
import { safeServiceUrl } from './links';

describe('safeServiceUrl', () => {
  const dev = 'http://127.0.0.1:4567';
  it.each([
    ['https://f000.backblazeb2.com/file/x.jpg?sig=1', 'https://f000.backblazeb2.com/file/x.jpg?sig=1'],
    ['http://127.0.0.1:4567/obj/k?sig=1', 'http://127.0.0.1:4567/obj/k?sig=1'],
    ['http://127.0.0.1:9999/obj/k', null],
    ['http://example.com/x.jpg', null],
    ['javascript:alert(1)', null],
    ['data:image/png;base64,AAAA', null],
    ['/relative/path', null],
    ['', null],
    [42, null],
  ])('%j -> %j', (value, expected) => {
    expect(safeServiceUrl(value, dev)).toBe(expected);
  });

  it('trusts no plain http origin in production', () => {
    expect(safeServiceUrl('http://127.0.0.1:4567/obj/k', null)).toBeNull();
  });
});
