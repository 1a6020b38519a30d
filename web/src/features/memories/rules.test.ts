import { describe, expect, it } from 'vitest';
import type { MediaItem } from '../../api/records';
import { addPage, EMPTY_TIMELINE, groupLine, hideBeforeValue, monthSections, playsAsVideo, isVideoTile, serialQueue, yearsAgoHeading } from './rules';

const item = (id: string, capturedAt?: string, name = `${id}.jpg`, mimeType = 'image/jpeg'): MediaItem => ({ id, name, mimeType, url: `u/${id}`, capturedAt });

describe('memories headings', () => {
  it('uses the singular for one', () => {
    expect([yearsAgoHeading(1), yearsAgoHeading(3)]).toEqual(['1 year ago', '3 years ago']);
    expect([groupLine('Dec 17, 2025', 1), groupLine('Dec 17, 2024', 4)]).toEqual(['Dec 17, 2025 · 1 photo', 'Dec 17, 2024 · 4 photos']);
  });
});

describe('the photo timeline', () => {
  it('sections follow the items; an undated item splits a month', () => {
    const sections = monthSections(
      [item('a', '2024-03-20T10:00:00Z'), item('b', '2024-03-02T10:00:00Z'), item('c', 'garbage'), item('d', '2024-03-01T10:00:00Z'), item('e')],
      'en-US',
    );
    expect(sections.map((s) => [s.label, s.items.map((i) => i.id).join('')])).toEqual([
      ['March 2024', 'ab'],
      ['Undated', 'c'],
      ['March 2024', 'd'],
      ['Undated', 'e'],
    ]);
  });

  it('a later page joins the last month when it continues it', () => {
    let t = addPage(EMPTY_TIMELINE, { items: [item('a', '2024-03-20T10:00:00Z')], nextCursor: { ts: 1, id: 'a' } });
    t = addPage(t, { items: [item('b', '2024-03-10T10:00:00Z'), item('c', '2024-02-10T10:00:00Z')], nextCursor: null });
    expect(monthSections(t.items, 'en-US').map((s) => s.items.length)).toEqual([2, 1]);
    expect(t.done).toBe(true);
  });

  it('an empty page that still has a cursor does not end the timeline', () => {
    const t = addPage(EMPTY_TIMELINE, { items: [], nextCursor: { ts: 5, id: 'x' } });
    expect(t).toEqual({ items: [], cursor: { ts: 5, id: 'x' }, done: false });
    expect(addPage(EMPTY_TIMELINE, { items: [] }).done).toBe(true);
  });

  it('a .mov named file shows as an image tile and plays in the preview', () => {
    const mov = item('m', undefined, 'Clip.MOV', 'application/octet-stream');
    expect([isVideoTile(mov), playsAsVideo(mov)]).toEqual([false, true]);
    expect(playsAsVideo(item('v', undefined, 'x', 'video/mp4'))).toBe(true);
    expect(playsAsVideo(item('p'))).toBe(false);
  });
});

describe('memories settings', () => {
  it('hides before the chosen day at midnight UTC', () => {
    expect(hideBeforeValue('2020-05-01')).toBe('2020-05-01T00:00:00.000Z');
    expect(hideBeforeValue('')).toBeNull();
  });

  it('saves one at a time, in the order chosen', async () => {
    const queue = serialQueue();
    const log: string[] = [];
    let release: () => void = () => undefined;
    const first = queue.run(
      () =>
        new Promise<string>((resolve) => {
          log.push('first starts');
          release = () => resolve('first');
        }),
    );
    const second = queue.run(async () => {
      log.push('second starts');
      return 'second';
    });
    await Promise.resolve();
    expect(log).toEqual(['first starts']);
    expect(queue.pending()).toBe(2);
    release();
    expect(await first).toBe('first');
    expect(await second).toBe('second');
    expect(log).toEqual(['first starts', 'second starts']);
    expect(queue.pending()).toBe(0);
  });

  it('a failed save does not stop the next', async () => {
    const queue = serialQueue();
    await expect(queue.run(async () => Promise.reject(new Error('no')))).rejects.toThrow('no');
    await expect(queue.run(async () => 'ok')).resolves.toBe('ok');
  });
});
