// Long lists draw only the rows in and near the visible part of their scrolling container, so a
// folder of thousands of items scrolls as lightly as one of ten.
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';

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
/** After a jump past every drawn row, the rows beyond the edges follow once scrolling rests this long. */
export const OVERSCAN_AFTER_JUMP_MS = 120;

interface Range {
  first: number;
  last: number;
}

/**
 * The rows to draw out of `count` rows of `rowHeight` px; every row while `enabled` is false. `ref` is
 * the list's body, placed inside the scrolling container that `scrollerSelector` finds.
 *
 * While scrolling, the rows for the new position are drawn within the scroll event, before the frame
 * is painted: the visible part never shows an empty stretch. A jump past every drawn row (a scrollbar
 * dragged through a long list) draws only the visible rows at once and the rows beyond its edges once
 * the scrolling rests, so no frame builds rows that the next jump throws away.
 */
export function useWindowedRows(
  ref: RefObject<HTMLDivElement | null>,
  count: number,
  rowHeight: number,
  enabled: boolean,
  scrollerSelector: string,
): RowWindow {
  const overscan = Math.ceil(OVERSCAN_PX / rowHeight);
  const [range, setRange] = useState<Range>({ first: 0, last: Math.min(count, Math.ceil(FALLBACK_HEIGHT / rowHeight) + overscan) });
  // The scroll handler compares against what was last drawn.
  const drawn = useRef(range);
  useLayoutEffect(() => {
    drawn.current = range;
  }, [range]);

  useLayoutEffect(() => {
    if (!enabled) return;
    const body = ref.current;
    const scroller = body?.closest<HTMLElement>(scrollerSelector);
    if (!body || !scroller) return;
    let rest: ReturnType<typeof setTimeout> | undefined;
    const visible = (): Range => {
      const offset = body.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      const height = scroller.clientHeight || FALLBACK_HEIGHT;
      const top = Math.max(0, scroller.scrollTop - offset);
      return { first: Math.min(count, Math.floor(top / rowHeight)), last: Math.min(count, Math.ceil((top + height) / rowHeight)) };
    };
    const withOverscan = ({ first, last }: Range): Range => ({ first: Math.max(0, first - overscan), last: Math.min(count, last + overscan) });
    const show = (next: Range) => setRange((r) => (r.first === next.first && r.last === next.last ? r : next));
    const onScroll = () => {
      const seen = visible();
      const wanted = withOverscan(seen);
      const current = drawn.current;
      const jumped = wanted.first >= current.last || wanted.last <= current.first;
      clearTimeout(rest);
      if (jumped) rest = setTimeout(() => show(withOverscan(visible())), OVERSCAN_AFTER_JUMP_MS);
      flushSync(() => show(jumped ? seen : wanted));
    };
    const onResize = () => show(withOverscan(visible()));
    onResize();
    scroller.addEventListener('scroll', onScroll, { passive: true });
    window.addEventListener('resize', onResize);
    return () => {
      clearTimeout(rest);
      scroller.removeEventListener('scroll', onScroll);
      window.removeEventListener('resize', onResize);
    };
  }, [ref, count, rowHeight, overscan, enabled, scrollerSelector]);

  if (!enabled) return { first: 0, last: count, padTop: 0, padBottom: 0 };
  const first = Math.min(range.first, count);
  const last = Math.min(Math.max(range.last, first), count);
  return { first, last, padTop: first * rowHeight, padBottom: (count - last) * rowHeight };
}
