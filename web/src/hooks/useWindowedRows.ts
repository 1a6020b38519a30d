// Long lists draw only the rows in and near the visible part of their scrolling container, so a
// folder of thousands of items scrolls as lightly as one of ten.
import { useLayoutEffect, useState, type RefObject } from 'react';

export interface RowWindow {
  first: number;
  /** One past the last row drawn. */
  last: number;
  padTop: number;
  padBottom: number;
}

/** Rows drawn beyond each edge of the visible part, in pixels of rows. */
const OVERSCAN_PX = 600;
const FALLBACK_HEIGHT = 900;

/**
 * The rows to draw out of `count` rows of `rowHeight` px; every row while `enabled` is false. `ref` is
 * the list's body, placed inside the scrolling container that `scrollerSelector` finds.
 */
export function useWindowedRows(
  ref: RefObject<HTMLDivElement | null>,
  count: number,
  rowHeight: number,
  enabled: boolean,
  scrollerSelector: string,
): RowWindow {
  const overscan = Math.ceil(OVERSCAN_PX / rowHeight);
  const [range, setRange] = useState({ first: 0, last: Math.min(count, Math.ceil(FALLBACK_HEIGHT / rowHeight) + overscan) });

  useLayoutEffect(() => {
    if (!enabled) return;
    const body = ref.current;
    const scroller = body?.closest<HTMLElement>(scrollerSelector);
    if (!body || !scroller) return;
    const update = () => {
      const offset = body.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      const height = scroller.clientHeight || FALLBACK_HEIGHT;
      const top = Math.max(0, scroller.scrollTop - offset);
      const first = Math.max(0, Math.floor(top / rowHeight) - overscan);
      const last = Math.min(count, Math.ceil((top + height) / rowHeight) + overscan);
      setRange((r) => (r.first === first && r.last === last ? r : { first, last }));
    };
    update();
    scroller.addEventListener('scroll', update, { passive: true });
    window.addEventListener('resize', update);
    return () => {
      scroller.removeEventListener('scroll', update);
      window.removeEventListener('resize', update);
    };
  }, [ref, count, rowHeight, overscan, enabled, scrollerSelector]);

  if (!enabled) return { first: 0, last: count, padTop: 0, padBottom: 0 };
  const first = Math.min(range.first, count);
  const last = Math.min(Math.max(range.last, first), count);
  return { first, last, padTop: first * rowHeight, padBottom: (count - last) * rowHeight };
}
