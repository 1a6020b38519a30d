import { describe, expect, it } from 'vitest';
import { sortByNumber, sortByText } from './sortItems';

/** A small deterministic generator, so that a failing list can be made again. */
function generator(seed: number) {
  let state = seed >>> 0;
  return (below: number) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % below;
  };
}

function names(count: number, pieces: readonly string[], seed: number): string[] {
  const next = generator(seed);
  return Array.from({ length: count }, () => {
    let name = '';
    const parts = 1 + next(4);
    for (let i = 0; i < parts; i += 1) name += pieces[next(pieces.length)];
    return name;
  });
}

// What the list must look like: a stable sort with the locale's comparison.
function reference<T>(items: readonly T[], textOf: (item: T) => string, collator: Intl.Collator, dir: 1 | -1): T[] {
  return items.slice().sort((a, b) => collator.compare(textOf(a), textOf(b)) * dir);
}

const PLAIN = ['report', 'Report', 'photo', 'IMG_', ' ', '-', '.', '_', '(1)', '0', '07', '2026', 'a', 'B', 'z', '.pdf', 'Z'];
const LATIN = ['é', 'E', 'e', 'résumé', 'resume', 'Résumé', 'ö', 'o', 'Ö', 'ss', 'ß', 'æ', 'ae', 'ch', 'h', 'c', 'd', 'aa', 'å', 'y', 'i', 'v', 'w'];
const AWKWARD = ['e\u0301', '\u00e9', '\u212b', '\u00c5', '\u{1f4c4}', '\u0000', '\t', '漢字', 'かな', 'カナ', 'Ω', '\u2126'];

describe('sortByText gives the order of a stable sort with the locale’s comparison', () => {
  const lists: [string, string[]][] = [
    ['plain names', names(3000, PLAIN, 1)],
    ['accents, ligatures and letter pairs some locales weigh together', names(3000, [...PLAIN, ...LATIN], 2)],
    ['combining accents, astral characters, control characters, other scripts', names(3000, [...PLAIN, ...LATIN, ...AWKWARD], 3)],
    ['many equal names and the empty name', names(3000, ['', 'a', 'A', 'b'], 4)],
  ];
  const locales = ['en', 'de', 'sv', 'da', 'cs', 'lt', 'fr', 'ja'];
  for (const [label, list] of lists) {
    it.each(locales.flatMap((locale) => [[locale, 1] as const, [locale, -1] as const]))(`${label}, %s, direction %d`, (locale, dir) => {
      const collator = new Intl.Collator(locale);
      const items = list.map((name, i) => ({ name, i }));
      const sorted = sortByText(items, (item) => item.name, collator, dir);
      expect(sorted.map((item) => item.i)).toEqual(reference(items, (item) => item.name, collator, dir).map((item) => item.i));
    });
  }

  it('with options of the collator’s own (numeric), and for short lists', () => {
    const collator = new Intl.Collator('en', { numeric: true });
    for (const list of [names(1000, PLAIN, 5), names(50, PLAIN, 6)]) {
      const items = list.map((name, i) => ({ name, i }));
      expect(sortByText(items, (item) => item.name, collator, 1)).toEqual(reference(items, (item) => item.name, collator, 1));
    }
  });

  it('compares a plain list about once per item, not once per step of a sort', () => {
    const real = new Intl.Collator('en');
    let calls = 0;
    const counting = {
      compare: (a: string, b: string) => {
        calls += 1;
        return real.compare(a, b);
      },
      resolvedOptions: () => real.resolvedOptions(),
    } as Intl.Collator;
    const list = names(20_000, PLAIN, 7).map((name, i) => ({ name, i }));
    const sorted = sortByText(list, (item) => item.name, counting, 1);
    expect(sorted).toEqual(reference(list, (item) => item.name, real, 1));
    // A sort by the comparison alone takes about n log2 n = 280,000 of them.
    expect(calls).toBeLessThan(2 * list.length);
  });
});

describe('sortByNumber gives the order of a stable sort by the numbers', () => {
  const next = generator(9);
  const values = Array.from({ length: 5000 }, () => [0, 1, 1024, 1e12, 2 ** 52, 0.5, -3][next(7)]! * (1 + next(3)));
  it.each([1, -1] as const)('direction %d, equal numbers kept in their order', (dir) => {
    const items = values.map((value, i) => ({ value, i }));
    const sorted = sortByNumber(items, (item) => item.value, dir);
    expect(sorted).toEqual(items.slice().sort((a, b) => (a.value - b.value) * dir));
  });

  it('a value that is no number counts as 0', () => {
    const items = [{ v: 5 }, { v: Number.NaN }, { v: -1 }, { v: 0 }];
    expect(sortByNumber(items, (item) => item.v, 1).map((item) => item.v)).toEqual([-1, Number.NaN, 0, 5]);
  });
});
