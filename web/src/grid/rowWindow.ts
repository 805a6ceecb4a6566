// The rows of a fixed-height list that a scrolled viewport shows. Every row
// has the same height, so the window is arithmetic on the scroll offset: the
// grid never measures (or allocates for) the rows out of view.
import { useLayoutEffect, useState, type RefObject } from 'react';

export interface RowRange {
  start: number;
  // Exclusive.
  end: number;
}

// The rows under [top, top + height) and `overscan` more on each side; a
// viewport not laid out yet (height 0) still gets the first rows.
export function rowRange(top: number, height: number, count: number, rowHeight: number, overscan: number): RowRange {
  if (count <= 0) return { start: 0, end: 0 };
  const last = count - 1;
  const first = Math.min(last, Math.max(0, Math.floor(top / rowHeight)));
  const lastShown = Math.min(last, Math.max(first, Math.ceil((top + height) / rowHeight) - 1));
  return { start: Math.max(0, first - overscan), end: Math.min(count, lastShown + overscan + 1) };
}

// Follows the scroll offset and height of the element that `content` sits
// in (its own element is there when its effects run, before its parent's
// ref is set); a change re-renders only when the shown range moves. The
// first rows are drawn for `expectedHeight`, without the overscan, and the
// resize observer's first report, which comes after layout and paint,
// corrects the height and adds the overscan: measuring at once would force
// a layout and a second render before the first paint.
export function useRowWindow(content: RefObject<HTMLElement | null>, count: number, rowHeight: number, overscan: number, expectedHeight: number): RowRange {
  const [view, setView] = useState({ top: 0, height: expectedHeight, measured: false });
  useLayoutEffect(() => {
    const el = content.current?.parentElement;
    if (!el) return;
    const update = () =>
      setView((v) => {
        const top = el.scrollTop;
        const height = el.clientHeight;
        const same = Math.floor(v.top / rowHeight) === Math.floor(top / rowHeight) && Math.ceil((v.top + v.height) / rowHeight) === Math.ceil((top + height) / rowHeight);
        if (same && v.measured) return v;
        return { top, height, measured: true };
      });
    el.addEventListener('scroll', update, { passive: true });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
    if (observer) observer.observe(el);
    else update();
    return () => {
      el.removeEventListener('scroll', update);
      observer?.disconnect();
    };
  }, [content, rowHeight]);
  return rowRange(view.top, view.height, count, rowHeight, view.measured ? overscan : 0);
}
