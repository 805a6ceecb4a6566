// A pop-up menu drawn in the browser's top layer (so no scrolling pane clips
// it or scrolls to show it) and placed beside its anchor, flipped and shifted
// to stay inside the window.
import { useLayoutEffect, useRef, type HTMLAttributes, type Ref } from 'react';

export interface Point {
  x: number;
  y: number;
}

export const WINDOW_MARGIN = 8;
const GAP = 4;

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// Where a menu of the given size goes: below the anchor (or above when asked
// or when below has less room), its left edge at the anchor's, both clamped
// into the window; the height is capped to the room on the chosen side.
export function placeMenu(anchor: Box, size: { width: number; height: number }, view: { width: number; height: number }, prefer: 'below' | 'above' = 'below') {
  const below = view.height - anchor.bottom - GAP - WINDOW_MARGIN;
  const above = anchor.top - GAP - WINDOW_MARGIN;
  const up = prefer === 'above' ? !(size.height > above && below > above) : size.height > below && above > below;
  const room = Math.max(0, up ? above : below);
  const height = Math.min(size.height, room);
  const top = up ? anchor.top - GAP - height : anchor.bottom + GAP;
  const maxLeft = view.width - size.width - WINDOW_MARGIN;
  const left = Math.max(WINDOW_MARGIN, Math.min(anchor.left, maxLeft));
  return { left, top: Math.max(WINDOW_MARGIN, top), maxHeight: room };
}

interface Props extends HTMLAttributes<HTMLDivElement> {
  // A point (a context menu) or, by default, the menu's parent element.
  at?: Point;
  placement?: 'below' | 'above';
  menuRef?: Ref<HTMLDivElement>;
}

export function FloatingMenu({ at, placement = 'below', menuRef, className, children, ...rest }: Props) {
  const own = useRef<HTMLDivElement>(null);
  const x = at?.x;
  const y = at?.y;

  useLayoutEffect(() => {
    const el = own.current;
    if (!el) return;
    if (typeof el.showPopover === 'function') {
      el.popover = 'manual';
      el.showPopover();
    }
    const place = () => {
      const parent = el.parentElement;
      const anchor: Box =
        x !== undefined && y !== undefined ? { left: x, top: y, right: x, bottom: y } : (parent?.getBoundingClientRect() ?? { left: 0, top: 0, right: 0, bottom: 0 });
      el.style.maxHeight = '';
      // The page's zoom scales the menu's own lengths; the window's are not scaled.
      const zoom = el.offsetWidth > 0 ? el.getBoundingClientRect().width / el.offsetWidth || 1 : 1;
      const size = { width: el.offsetWidth * zoom, height: (el.scrollHeight || el.offsetHeight) * zoom };
      const spot = placeMenu(anchor, size, { width: window.innerWidth, height: window.innerHeight }, placement);
      el.style.left = `${spot.left / zoom}px`;
      el.style.top = `${spot.top / zoom}px`;
      el.style.maxHeight = `${spot.maxHeight / zoom}px`;
    };
    place();
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
      if (el.isConnected && typeof el.hidePopover === 'function' && el.matches(':popover-open')) el.hidePopover();
    };
  }, [x, y, placement]);

  const setRef = (el: HTMLDivElement | null) => {
    own.current = el;
    if (typeof menuRef === 'function') menuRef(el);
    else if (menuRef) (menuRef as { current: HTMLDivElement | null }).current = el;
  };

  return (
    <div ref={setRef} className={`zdb-menu${className ? ` ${className}` : ''}`} {...rest}>
      {children}
    </div>
  );
}
