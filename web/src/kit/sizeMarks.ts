// A column of the window that lays itself out by its own size (the main column, the sidebar) is
// marked with the sizes it is below, in page pixels of its content box, for the style sheet:
// data-below="w1000 w840 h695". It stands in for container queries, which WebKitGTK measures in
// zoomed pixels at an interface size other than 100%: there their breakpoints moved with the zoom, and
// at 150% the list kept columns its main column had no room for.
import { useLayoutEffect, type RefObject } from 'react';

export interface SizeMarks {
  /** Widths (page pixels): the element is marked "w<width>" while its content box is narrower. */
  width?: readonly number[];
  /** Heights: marked "h<height>" while its content box is lower. */
  height?: readonly number[];
}

/** The marks of a content box of this size, widest first: "w1000 w840 h695". */
export function sizeMarks(width: number, height: number, marks: SizeMarks): string {
  const below = [
    ...(marks.width ?? []).filter((w) => width < w).map((w) => `w${w}`),
    ...(marks.height ?? []).filter((h) => height < h).map((h) => `h${h}`),
  ];
  return below.join(' ');
}

function contentBox(element: HTMLElement): { width: number; height: number } {
  const style = getComputedStyle(element);
  const px = (value: string) => parseFloat(value) || 0;
  const rect = element.getBoundingClientRect();
  return {
    width: rect.width - px(style.paddingLeft) - px(style.paddingRight) - px(style.borderLeftWidth) - px(style.borderRightWidth),
    height: rect.height - px(style.paddingTop) - px(style.paddingBottom) - px(style.borderTopWidth) - px(style.borderBottomWidth),
  };
}

/**
 * Keeps `data-below` of the element up to date with its size, before it is drawn. The attribute is
 * set on the element itself, so its children are not drawn again when it changes.
 */
export function useSizeMarks(ref: RefObject<HTMLElement | null>, marks: SizeMarks): void {
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const mark = () => {
      const { width, height } = contentBox(element);
      const below = sizeMarks(width, height, marks);
      if (element.dataset.below !== below) element.dataset.below = below;
    };
    mark();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(mark);
    observer?.observe(element);
    return () => observer?.disconnect();
  }, [ref, marks]);
}
