// Where a combo box's open list goes: below the field, or above it when there
// is more room there and too little below; it follows scrolls and resizes.
import { useLayoutEffect, useState, type RefObject } from 'react';

export const COMBO_LAYER = 9999;
const GAP = 4;
const MARGIN = 12;
const MIN_BELOW = 120;

export interface Placement {
  top: number;
  left: number;
  width: number;
  maxHeight: number;
}

export function placeList(field: DOMRect, viewportHeight: number): Placement {
  const below = viewportHeight - field.bottom - GAP - MARGIN;
  const above = field.top - GAP - MARGIN;
  if (below < MIN_BELOW && above > below) {
    const maxHeight = Math.max(0, above);
    return { top: field.top - GAP - maxHeight, left: field.left, width: field.width, maxHeight };
  }
  return { top: field.bottom + GAP, left: field.left, width: field.width, maxHeight: Math.max(0, below) };
}

export function useListPlacement(open: boolean, field: RefObject<HTMLElement | null>): Placement | null {
  const [placement, setPlacement] = useState<Placement | null>(null);
  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      if (field.current) setPlacement(placeList(field.current.getBoundingClientRect(), window.innerHeight));
    };
    place();
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
    };
  }, [open, field]);
  return placement;
}
