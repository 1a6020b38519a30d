import { describe, expect, it } from 'vitest';
import { sortSteps, whole } from './slices';

describe('sortSteps', () => {
  it.each([0, 1, 4095, 4096, 4097, 8193, 20_000])('sorts %i texts as Array.prototype.sort does, in steps', (n) => {
    let seed = n + 7;
    const rng = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
    const alphabet = ['a', 'B', 'é', '😀', '/', ' ', 'z', '0'];
    const texts = Array.from({ length: n }, () => Array.from({ length: 1 + Math.floor(rng() * 6) }, () => alphabet[Math.floor(rng() * alphabet.length)]).join(''));
    const expected = [...texts].sort();
    let steps = 0;
    const work = sortSteps(texts);
    for (let step = work.next(); !step.done; step = work.next()) steps += 1;
    expect(texts).toEqual(expected);
    expect(steps).toBeGreaterThanOrEqual(Math.floor(n / 4096));
    expect(whole(sortSteps([...texts]))).toEqual(expected);
  });
});
