// Sorting long lists within a frame. A comparison function called a couple of million times (a sort
// of 100,000 items) costs the web view hundreds of milliseconds, the locale's text comparison most of
// all. These sorts give the very order of the stable sort with that comparison, at a fraction of its
// cost: numbers through a typed array, texts by the locale's own weights of their characters.

/**
 * The items in the order of their numbers, ascending (dir 1) or descending (dir -1); items with equal
 * numbers keep their order. A value that is no number counts as 0.
 */
export function sortByNumber<T>(items: readonly T[], numberOf: (item: T) => number, dir: 1 | -1): T[] {
  const n = items.length;
  const values = new Float64Array(n);
  for (let i = 0; i < n; i += 1) {
    const v = Number(numberOf(items[i] as T));
    values[i] = Number.isNaN(v) ? 0 : v;
  }
  const distinct = uniqueSorted(values);
  const last = distinct.length - 1;
  // rank × n + index: unique and exact in a double (n² stays far below 2^53), so the native sort of
  // the typed array orders by rank and keeps equal ranks in their first order.
  const keyed = new Float64Array(n);
  for (let i = 0; i < n; i += 1) {
    const rank = indexIn(distinct, values[i] as number);
    keyed[i] = (dir === 1 ? rank : last - rank) * n + i;
  }
  keyed.sort();
  const out = new Array<T>(n);
  for (let i = 0; i < n; i += 1) out[i] = items[(keyed[i] as number) % n] as T;
  return out;
}

function uniqueSorted(values: Float64Array): Float64Array {
  const sorted = values.slice().sort();
  let size = 0;
  for (let i = 0; i < sorted.length; i += 1) {
    if (size === 0 || sorted[i] !== sorted[size - 1]) sorted[size++] = sorted[i] as number;
  }
  return sorted.subarray(0, size);
}

function indexIn(sorted: Float64Array, value: number): number {
  let lo = 0;
  let hi = sorted.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((sorted[mid] as number) < value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Below this many items the comparison itself is cheap enough. */
const SMALL_LIST = 200;

/**
 * The items in the order of `collator` over their texts, ascending (dir 1) or descending (dir -1);
 * items whose texts compare equal keep their order. The same order as a stable sort with
 * collator.compare, whatever the texts and the locale.
 */
export function sortByText<T>(items: readonly T[], textOf: (item: T) => string, collator: Intl.Collator, dir: 1 | -1): T[] {
  const n = items.length;
  const texts = new Array<string>(n);
  for (let i = 0; i < n; i += 1) texts[i] = textOf(items[i] as T);
  if (n >= SMALL_LIST) {
    const weighed = weighTexts(texts, collator);
    if (weighed !== null) {
      const order = new Int32Array(n);
      for (let i = 0; i < n; i += 1) order[i] = i;
      sortByWeights(order, weighed, dir);
      // The weights are the locale's for each character alone. A locale that weighs some letters
      // together ("ch" in Czech, "aa" in Danish) or a character that stands for several (æ) could
      // order a pair otherwise: one look at each neighbouring pair proves the order, or the
      // comparison sorts the list itself.
      if (inOrder(order, texts, collator, dir)) {
        const out = new Array<T>(n);
        for (let i = 0; i < n; i += 1) out[i] = items[order[i] as number] as T;
        return out;
      }
    }
  }
  const order = Array.from({ length: n }, (_, i) => i);
  order.sort((a, b) => collator.compare(texts[a] as string, texts[b] as string) * dir);
  return order.map((i) => items[i] as T);
}

function inOrder(order: Int32Array, texts: readonly string[], collator: Intl.Collator, dir: 1 | -1): boolean {
  const compare = collator.compare;
  for (let i = 1; i < order.length; i += 1) {
    if (compare(texts[order[i - 1] as number] as string, texts[order[i] as number] as string) * dir > 0) return false;
  }
  return true;
}

/**
 * Every text as one sequence of weights: the primary weights of its characters (the letter), 0, the
 * secondary ones (accents), 0, the tertiary ones (case). Two sequences compare as the locale compares
 * the texts: letters first over the whole text, then accents, then case. All sequences live in one
 * array, the i-th between offsets[i] and offsets[i + 1].
 */
interface Weighed {
  weights: Uint16Array;
  offsets: Int32Array;
}

/** The weights, or null where they cannot stand for the comparison (characters outside the basic
 * plane, characters the locale passes over, a collator with options of its own). */
function weighTexts(texts: readonly string[], collator: Intl.Collator): Weighed | null {
  const options = collator.resolvedOptions();
  if (options.numeric || options.ignorePunctuation || options.sensitivity !== 'variant') return null;
  const seen = new Uint8Array(0x10000);
  let total = 0;
  for (const text of texts) {
    for (let j = 0; j < text.length; j += 1) seen[text.charCodeAt(j)] = 1;
    total += 3 * text.length + 2;
  }
  const chars: string[] = [];
  for (let code = 0; code < 0x10000; code += 1) {
    if (seen[code] === 0) continue;
    if (code >= 0xd800 && code <= 0xdfff) return null;
    chars.push(String.fromCharCode(code));
  }
  const table = charWeights(chars, collator, options);
  if (table === null) return null;
  const weights = new Uint16Array(total);
  const offsets = new Int32Array(texts.length + 1);
  let at = 0;
  for (let i = 0; i < texts.length; i += 1) {
    const text = texts[i] as string;
    const length = text.length;
    offsets[i] = at;
    for (let j = 0; j < length; j += 1) {
      const code = text.charCodeAt(j);
      weights[at + j] = table.primary[code] as number;
      weights[at + length + 1 + j] = table.secondary[code] as number;
      weights[at + 2 * length + 2 + j] = table.tertiary[code] as number;
    }
    // The two separators stay 0, below every weight.
    at += 3 * length + 2;
  }
  offsets[texts.length] = at;
  return { weights, offsets };
}

interface CharWeights {
  primary: Uint16Array;
  secondary: Uint16Array;
  tertiary: Uint16Array;
}

/** Each character's three weights (from 1 up) as the locale orders the characters alone. */
function charWeights(chars: string[], collator: Intl.Collator, options: Intl.ResolvedCollatorOptions): CharWeights | null {
  const at = (sensitivity: 'base' | 'accent') =>
    new Intl.Collator(options.locale, { usage: 'sort', sensitivity, caseFirst: options.caseFirst as Intl.CollatorOptions['caseFirst'] });
  const base = at('base');
  const accent = at('accent');
  const sorted = chars.slice().sort(collator.compare);
  const table: CharWeights = { primary: new Uint16Array(0x10000), secondary: new Uint16Array(0x10000), tertiary: new Uint16Array(0x10000) };
  let p = 0;
  let s = 0;
  let t = 0;
  let previous = '';
  for (const c of sorted) {
    // A character the comparison passes over at the first level (a combining accent, a control
    // character) has no letter weight of its own.
    if (base.compare(c, '') === 0) return null;
    if (previous === '' || base.compare(previous, c) !== 0) {
      p += 1;
      s = 1;
      t = 1;
    } else if (accent.compare(previous, c) !== 0) {
      s += 1;
      t = 1;
    } else if (collator.compare(previous, c) !== 0) {
      t += 1;
    }
    if (p > 0xffff || s > 0xffff || t > 0xffff) return null;
    const code = c.charCodeAt(0);
    table.primary[code] = p;
    table.secondary[code] = s;
    table.tertiary[code] = t;
    previous = c;
  }
  return table;
}

const INSERTION_BELOW = 12;

/**
 * Three-way radix quicksort of the indices in `order` by their weight sequences (ascending for dir 1,
 * descending for -1); equal sequences end in index order, so the sort is stable.
 */
function sortByWeights(order: Int32Array, { weights, offsets }: Weighed, dir: 1 | -1): void {
  // The weight of item i at depth d, or -1 past its end (below the separators and every weight).
  const weightAt = (i: number, d: number): number => {
    const o = (offsets[i] as number) + d;
    return o < (offsets[i + 1] as number) ? (weights[o] as number) : -1;
  };
  // From depth d on, then by index.
  const compareFrom = (a: number, b: number, d: number): number => {
    for (let k = d; ; k += 1) {
      const wa = weightAt(a, k);
      const wb = weightAt(b, k);
      if (wa !== wb) return wa < wb ? -dir : dir;
      if (wa === -1) return a - b;
    }
  };
  const stack: number[] = [0, order.length, 0];
  while (stack.length > 0) {
    const depth = stack.pop() as number;
    const hi = stack.pop() as number;
    const lo = stack.pop() as number;
    if (hi - lo < 2) continue;
    if (hi - lo < INSERTION_BELOW) {
      for (let i = lo + 1; i < hi; i += 1) {
        const item = order[i] as number;
        let j = i - 1;
        while (j >= lo && compareFrom(order[j] as number, item, depth) > 0) {
          order[j + 1] = order[j] as number;
          j -= 1;
        }
        order[j + 1] = item;
      }
      continue;
    }
    const pivot = medianOfThree(
      weightAt(order[lo] as number, depth),
      weightAt(order[(lo + hi) >> 1] as number, depth),
      weightAt(order[hi - 1] as number, depth),
    );
    // Partition into [lo, lt) before, [lt, gt) level with, [gt, hi) after the pivot.
    let lt = lo;
    let gt = hi;
    let i = lo;
    while (i < gt) {
      const w = weightAt(order[i] as number, depth);
      const side = (w - pivot) * dir;
      if (side < 0) {
        const x = order[lt] as number;
        order[lt] = order[i] as number;
        order[i] = x;
        lt += 1;
        i += 1;
      } else if (side > 0) {
        gt -= 1;
        const x = order[gt] as number;
        order[gt] = order[i] as number;
        order[i] = x;
      } else {
        i += 1;
      }
    }
    stack.push(lo, lt, depth, gt, hi, depth);
    // Sequences equal to their end: their first order decides.
    if (pivot === -1) order.subarray(lt, gt).sort();
    else stack.push(lt, gt, depth + 1);
  }
}

function medianOfThree(a: number, b: number, c: number): number {
  if (a < b) return b < c ? b : a < c ? c : a;
  return a < c ? a : b < c ? c : b;
}
