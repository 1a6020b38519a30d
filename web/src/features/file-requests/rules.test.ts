import { afterEach, describe, expect, it, vi } from 'vitest';
import { endOfDayIso, localToday, newFileRequest, parseMaxFiles, requestCounts, requestName } from './rules';

describe('a new file request', () => {
  afterEach(() => vi.unstubAllEnvs());

  it.each([
    ['', undefined],
    ['0', undefined],
    ['-3', undefined],
    ['abc', undefined],
    ['3', 3],
    ['2.9', 2],
    ['12 files', 12],
  ])('max files %j sends %j', (text, sent) => {
    expect(parseMaxFiles(text)).toBe(sent);
  });

  it('leaves out an empty title and no date, and trims the title', () => {
    expect(newFileRequest('f1', '   ', '', '')).toEqual({ folderId: 'f1' });
    expect(JSON.stringify(newFileRequest('f1', ' Receipts ', '', '4'))).toBe('{"folderId":"f1","title":"Receipts","maxFiles":4}');
  });

  it('sends the end of the chosen local day as a UTC instant', () => {
    const sent = newFileRequest('f1', '', '2026-12-31', '').expiresAt ?? '';
    const back = new Date(sent);
    expect(sent).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:59\.000Z$/);
    expect([back.getFullYear(), back.getMonth(), back.getDate(), back.getHours(), back.getMinutes()]).toEqual([2026, 11, 31, 23, 59]);
    expect(endOfDayIso('2026-02-30')).toBeNull();
    expect(endOfDayIso('tomorrow')).toBeNull();
  });

  it('the earliest choosable day is the local day, the one the sent value is read in', () => {
    // 23:30 local time on the 17th: the local day is still the 17th whatever the UTC date.
    const lateEvening = new Date(2026, 11, 17, 23, 30);
    expect(localToday(lateEvening)).toBe('2026-12-17');
    const sent = new Date(endOfDayIso(localToday(lateEvening)) ?? '');
    expect(sent.getTime()).toBeGreaterThan(lateEvening.getTime());
  });
});

describe('a file request card', () => {
  const request = { id: 'r', url: 'u', accepting: true, uploadCount: 1 };
  it.each([
    [{ ...request, title: 'Receipts', folderName: 'Tax' }, 'Receipts', ' · 1 upload · Tax'],
    [{ ...request, title: '', folderName: 'Tax', uploadCount: 0 }, 'Tax', ' · 0 uploads · Tax'],
    [{ ...request, title: null, uploadCount: 2 }, 'Upload link', ' · 2 uploads'],
  ])('%#', (r, name, counts) => {
    expect(requestName(r)).toBe(name);
    expect(requestCounts(r)).toBe(counts);
  });
});
