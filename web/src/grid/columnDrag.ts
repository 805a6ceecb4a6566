// Dragging on the grid's header: a column's edge resizes it, the header itself
// moves the column, and near the grid's sides the grid scrolls sideways.
import type { MouseEvent, RefObject } from 'react';
import { edgeStep, HEADER_EDGE_STEP, HEADER_EDGE_ZONE, moveColumn } from './edgeScroll';
import { EMPTY_SELECTION } from './selection';
import type { GridState } from './useGridState';
import { MAX_COLUMN_WIDTH, MIN_COLUMN_WIDTH } from './columnLayout';

function followMouse(move: (ev: globalThis.MouseEvent) => void, up: () => void) {
  const end = () => {
    window.removeEventListener('mousemove', move);
    window.removeEventListener('mouseup', end);
    up();
  };
  window.addEventListener('mousemove', move);
  window.addEventListener('mouseup', end);
}

export function startColumnResize(grid: GridState, ci: number, startWidth: number, limits: { min: number; max: number } | undefined, e: MouseEvent) {
  e.preventDefault();
  e.stopPropagation();
  const startX = e.clientX;
  followMouse(
    (ev) => {
      const lo = limits?.min ?? MIN_COLUMN_WIDTH;
      const hi = limits?.max ?? MAX_COLUMN_WIDTH * 2;
      const w = Math.max(lo, Math.min(hi, Math.round(startWidth + ev.clientX - startX)));
      grid.setDragged((d) => ({ ...d, [ci]: w }));
    },
    () => undefined,
  );
}

// `suppressClick` is set while the click that ends a move would otherwise sort.
export function startColumnMove(grid: GridState, scroller: RefObject<HTMLDivElement | null>, suppressClick: { current: boolean }, columnCount: number, pos: number, e: MouseEvent) {
  if (e.button !== 0) return;
  const startX = e.clientX;
  let pointerX = startX;
  let moving = false;
  let target = pos;
  let frame = 0;
  const targetAt = (x: number) => {
    const heads = [...(scroller.current?.querySelectorAll<HTMLElement>('[data-head-pos]') ?? [])];
    for (const h of heads) {
      const r = h.getBoundingClientRect();
      if (x >= r.left && x < r.right) return Number(h.dataset.headPos);
    }
    if (heads.length && x >= heads[heads.length - 1].getBoundingClientRect().right) return heads.length - 1;
    return heads.length && x < heads[0].getBoundingClientRect().left ? 0 : target;
  };
  const tick = () => {
    const el = scroller.current;
    if (el) {
      const r = el.getBoundingClientRect();
      const step = edgeStep(pointerX, r.left, r.right, HEADER_EDGE_ZONE, HEADER_EDGE_STEP);
      if (step !== 0) el.scrollLeft += step;
    }
    target = targetAt(pointerX);
    grid.setMovingCol({ from: pos, to: target });
    frame = requestAnimationFrame(tick);
  };
  followMouse(
    (ev) => {
      pointerX = ev.clientX;
      if (!moving && Math.abs(pointerX - startX) > 4) {
        moving = true;
        document.body.style.userSelect = 'none';
        frame = requestAnimationFrame(tick);
      }
    },
    () => {
      cancelAnimationFrame(frame);
      document.body.style.userSelect = '';
      if (!moving) return;
      suppressClick.current = true;
      setTimeout(() => (suppressClick.current = false), 0);
      grid.setMovingCol(null);
      const to = targetAt(pointerX);
      grid.setColOrder((o) => moveColumn(o.length === columnCount ? o : Array.from({ length: columnCount }, (_c, i) => i), pos, to));
      grid.setSel(EMPTY_SELECTION);
    },
  );
}
