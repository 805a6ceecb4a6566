import { placeMenu, WINDOW_MARGIN } from './FloatingMenu';

const view = { width: 1280, height: 720 };
const size = { width: 220, height: 120 };

describe('menu placement stays inside the window', () => {
  const cases: Array<[string, { left: number; top: number; right: number; bottom: number }, 'below' | 'above', { left: number; top: number }]> = [
    ['below its anchor when there is room', { left: 100, top: 100, right: 120, bottom: 120 }, 'below', { left: 100, top: 124 }],
    ['flipped above near the bottom edge', { left: 100, top: 680, right: 120, bottom: 700 }, 'below', { left: 100, top: 680 - 4 - 120 }],
    ['shifted left at the right edge', { left: 1250, top: 100, right: 1270, bottom: 120 }, 'below', { left: 1280 - 220 - WINDOW_MARGIN, top: 124 }],
    ['above when asked and there is room', { left: 10, top: 690, right: 40, bottom: 710 }, 'above', { left: 10, top: 690 - 4 - 120 }],
    ['below despite asking for above near the top', { left: 10, top: 20, right: 40, bottom: 40 }, 'above', { left: 10, top: 44 }],
  ];
  test.each(cases)('%s', (_name, anchor, prefer, expected) => {
    const spot = placeMenu(anchor, size, view, prefer);
    expect({ left: spot.left, top: spot.top }).toEqual(expected);
    expect(spot.left + size.width).toBeLessThanOrEqual(view.width - WINDOW_MARGIN);
    expect(spot.top + Math.min(size.height, spot.maxHeight)).toBeLessThanOrEqual(view.height - WINDOW_MARGIN);
  });

  test('a menu taller than either side is capped to the larger side', () => {
    const spot = placeMenu({ left: 0, top: 300, right: 10, bottom: 320 }, { width: 200, height: 2000 }, view);
    expect(spot.maxHeight).toBe(720 - 320 - 4 - WINDOW_MARGIN);
    expect(spot.top).toBe(324);
  });
});
