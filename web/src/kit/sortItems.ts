// Sorting long lists without holding the page's thread. A comparison function called a couple of
// million times (a sort of 100,000 items) costs the web view hundreds of milliseconds, the locale's
// text comparison most of all. These sorts give the very order of the stable sort with that
// comparison at a fraction of its cost (numbers through a typed array, texts by the locale's own
// weights of their characters), and as step functions they can be run in slices (kit/slices).
import { runToEnd, YIELD_EVERY, type Steps } from './slices';

/**
 * The items in the order of their numbers, ascending (dir 1) or descending (dir -1); items with equal
 * numbers keep their order. A value that is no number counts as 0.
 */
export function sortByNumber<T>(items: readonly T[], numberOf: (item: T) => number, dir: 1 | -1): T[] {
  return runToEnd(sortByNumberSteps(items, numberOf, dir));
}

export function* sortByNumberSteps<T>(items: readonly T[], numberOf: (item: T) => number, dir: 1 | -1): Steps<T[]> {
  const n = items.length;
  const values = new Float64Array(n);
  for (let i = 0; i < n; i += 1) {
    const v = Number(numberOf(items[i] as T));
    values[i] = Number.isNaN(v) ? 0 : v;
    if (i % YIELD_EVERY === 0) yield;
  }
  const distinct = uniqueSorted(values);
  yield;
  const last = distinct.length - 1;
  // rank × n + index: unique and exact in a double (n² stays far below 2^53), so the native sort of
  // the typed array orders by rank and keeps equal ranks in their first order.
  const keyed = new Float64Array(n);
  for (let i = 0; i < n; i += 1) {
    const rank = indexIn(distinct, values[i] as number);
    keyed[i] = (dir === 1 ? rank : last - rank) * n + i;
    if (i % YIELD_EVERY === 0) yield;
  }
  keyed.sort();
  yield;
  const out = new Array<T>(n);
  for (let i = 0; i < n; i += 1) {
    out[i] = items[(keyed[i] as number) % n] as T;
    if (i % YIELD_EVERY === 0) yield;
  }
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
  return runToEnd(sortByTextSteps(items, textOf, collator, dir));
}

export function* sortByTextSteps<T>(items: readonly T[], textOf: (item: T) => string, collator: Intl.Collator, dir: 1 | -1): Steps<T[]> {
  const n = items.length;
  const texts = new Array<string>(n);
  for (let i = 0; i < n; i += 1) {
    texts[i] = textOf(items[i] as T);
    if (i % YIELD_EVERY === 0) yield;
  }
  let order: Int32Array | null = null;
  if (n < SMALL_LIST) {
    const small = Array.from({ length: n }, (_, i) => i);
    small.sort((a, b) => collator.compare(texts[a] as string, texts[b] as string) * dir);
    order = Int32Array.from(small);
  } else {
    const ascii = asciiWeights(collator);
    if (ascii !== null) {
      // Most lists hold plain characters only; a character outside the table sends the sort back
      // for the table of every character the list holds.
      let weights: CharWeights | null = ascii;
      let found = yield* orderByWeights(texts, weights, dir);
      if (found === null) {
        weights = yield* weightsOfTexts(texts, collator);
        found = weights === null ? null : yield* orderByWeights(texts, weights, dir);
      }
      // The weights are the locale's for each character alone. A locale that weighs some letters
      // together ("ch" in Czech, "aa" in Danish) or a character that stands for several (æ) could
      // order a pair otherwise: one look at each neighbouring pair proves the order, or the
      // comparison sorts the list itself.
      if (found !== null && (yield* inOrder(found, texts, collator, dir))) order = found;
    }
    order ??= yield* mergeSortByCollator(texts, collator, dir);
  }
  const out = new Array<T>(n);
  for (let i = 0; i < n; i += 1) {
    out[i] = items[order[i] as number] as T;
    if (i % YIELD_EVERY === 0) yield;
  }
  return out;
}

function* inOrder(order: Int32Array, texts: readonly string[], collator: Intl.Collator, dir: 1 | -1): Steps<boolean> {
  const compare = collator.compare;
  for (let i = 1; i < order.length; i += 1) {
    if (compare(texts[order[i - 1] as number] as string, texts[order[i] as number] as string) * dir > 0) return false;
    if (i % YIELD_EVERY === 0) yield;
  }
  return true;
}

/** The stable sort by the comparison alone (bottom-up merges), for what the weights cannot order. */
function* mergeSortByCollator(texts: readonly string[], collator: Intl.Collator, dir: 1 | -1): Steps<Int32Array> {
  const compare = collator.compare;
  const n = texts.length;
  let from = new Int32Array(n);
  let to = new Int32Array(n);
  for (let i = 0; i < n; i += 1) from[i] = i;
  let work = 0;
  for (let width = 1; width < n; width *= 2) {
    for (let lo = 0; lo < n; lo += 2 * width) {
      const mid = Math.min(lo + width, n);
      const hi = Math.min(lo + 2 * width, n);
      let a = lo;
      let b = mid;
      for (let k = lo; k < hi; k += 1) {
        // The left run wins ties: equal texts keep their order.
        if (a < mid && (b >= hi || compare(texts[from[a] as number] as string, texts[from[b] as number] as string) * dir <= 0)) to[k] = from[a++] as number;
        else to[k] = from[b++] as number;
        if (++work % YIELD_EVERY === 0) yield;
      }
    }
    [from, to] = [to, from];
  }
  return from;
}

/**
 * A character's weights as the locale orders characters alone: primary (the letter), secondary (its
 * accent), tertiary (its case), each from 1 up; 0 for a character not weighed here. Texts compare as
 * their primary weights over the whole text, then the secondary ones, then the tertiary ones.
 */
interface CharWeights {
  primary: Uint16Array;
  secondary: Uint16Array;
  tertiary: Uint16Array;
}

const asciiTables = new WeakMap<Intl.Collator, CharWeights | null>();

/** The weights of the printable ASCII characters for this collator, made once per collator. */
function asciiWeights(collator: Intl.Collator): CharWeights | null {
  if (asciiTables.has(collator)) return asciiTables.get(collator) ?? null;
  const chars: string[] = [];
  for (let code = 0x20; code < 0x7f; code += 1) chars.push(String.fromCharCode(code));
  const table = charWeights(chars, collator);
  asciiTables.set(collator, table);
  return table;
}

/** The weights of every character the texts hold, or null where they cannot stand for the comparison. */
function* weightsOfTexts(texts: readonly string[], collator: Intl.Collator): Steps<CharWeights | null> {
  const seen = new Uint8Array(0x10000);
  let work = 0;
  for (const text of texts) {
    for (let j = 0; j < text.length; j += 1) seen[text.charCodeAt(j)] = 1;
    work += text.length + 1;
    if (work > YIELD_EVERY) {
      work = 0;
      yield;
    }
  }
  const chars: string[] = [];
  for (let code = 0; code < 0x10000; code += 1) {
    if (seen[code] === 0) continue;
    // Characters outside the basic plane come in pairs of halves; the comparison weighs the pair.
    if (code >= 0xd800 && code <= 0xdfff) return null;
    chars.push(String.fromCharCode(code));
  }
  yield;
  return charWeights(chars, collator);
}

function charWeights(chars: readonly string[], collator: Intl.Collator): CharWeights | null {
  const options = collator.resolvedOptions();
  if (options.numeric || options.ignorePunctuation || options.sensitivity !== 'variant') return null;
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
 * The indices of the texts in order of their weights (ascending for dir 1, descending for -1), texts
 * of equal weights in index order; null when a text holds a character the table does not weigh.
 * A three-way radix quicksort over the primary weights, character by character; texts whose primary
 * weights are equal to the end are ordered by their secondary, then tertiary weights.
 */
function* orderByWeights(texts: readonly string[], { primary, secondary, tertiary }: CharWeights, dir: 1 | -1): Steps<Int32Array | null> {
  const n = texts.length;
  const order = new Int32Array(n);
  for (let i = 0; i < n; i += 1) order[i] = i;
  let unweighed = false;
  // The primary weight of text i at character d, -1 past its end.
  const weightAt = (i: number, d: number): number => {
    const text = texts[i] as string;
    if (d >= text.length) return -1;
    const w = primary[text.charCodeAt(d)] as number;
    if (w === 0) unweighed = true;
    return w;
  };
  // Texts of equal primary weights (and so of equal length): accents, then case, then index.
  const compareRest = (a: number, b: number): number => {
    const ta = texts[a] as string;
    const tb = texts[b] as string;
    for (const level of [secondary, tertiary]) {
      for (let j = 0; j < ta.length; j += 1) {
        const wa = level[ta.charCodeAt(j)] as number;
        const wb = level[tb.charCodeAt(j)] as number;
        if (wa !== wb) return wa < wb ? -dir : dir;
      }
    }
    return a - b;
  };
  const compareFrom = (a: number, b: number, d: number): number => {
    for (let k = d; ; k += 1) {
      const wa = weightAt(a, k);
      const wb = weightAt(b, k);
      if (wa !== wb) return wa < wb ? -dir : dir;
      if (wa === -1) return compareRest(a, b);
    }
  };
  const stack: number[] = [0, n, 0];
  let work = 0;
  while (stack.length > 0) {
    if (unweighed) return null;
    if (work > YIELD_EVERY) {
      work = 0;
      yield;
    }
    const depth = stack.pop() as number;
    const hi = stack.pop() as number;
    const lo = stack.pop() as number;
    if (hi - lo < 2) continue;
    work += hi - lo;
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
      const side = (weightAt(order[i] as number, depth) - pivot) * dir;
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
    if (pivot !== -1) {
      stack.push(lt, gt, depth + 1);
    } else if (gt - lt > 1) {
      // Equal primary weights to the end: the other levels, then the first order, decide.
      const group = Array.from(order.subarray(lt, gt)).sort(compareRest);
      order.set(group, lt);
      work += (gt - lt) * 8;
    }
  }
  return unweighed ? null : order;
}

function medianOfThree(a: number, b: number, c: number): number {
  if (a < b) return b < c ? b : a < c ? c : a;
  return a < c ? a : b < c ? c : b;
}
