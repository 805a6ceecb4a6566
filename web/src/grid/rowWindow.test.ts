import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { rowRange, useRowWindow } from './rowWindow';

describe('rowRange', () => {
  // Rows of 26 px with 12 rows of overscan, as the grid draws them.
  it.each<[string, number, number, number, { start: number; end: number }]>([
    ['a viewport not laid out yet gets the first rows', 0, 0, 100_000, { start: 0, end: 13 }],
    ['the top of a 600 px viewport', 0, 600, 100_000, { start: 0, end: 36 }],
    ['a row cut at the bottom edge is drawn', 0, 610, 100_000, { start: 0, end: 36 }],
    ['scrolled into the middle, both sides overscanned', 26 * 50_000 + 13, 600, 100_000, { start: 49_988, end: 50_036 }],
    ['scrolled to the end', 26 * 100_000 - 600, 600, 100_000, { start: 99_964, end: 100_000 }],
    ['an offset past the end (rows just went away) stays inside the rows', 26 * 100_000, 600, 40, { start: 27, end: 40 }],
    ['fewer rows than the viewport holds', 0, 600, 5, { start: 0, end: 5 }],
    ['no rows', 0, 600, 0, { start: 0, end: 0 }],
  ])('%s', (_name, top, height, count, range) => {
    expect(rowRange(top, height, count, 26, 12)).toEqual(range);
  });
});

// The first rows are drawn for the height the grid expects, without the
// overscan; the viewport's first report (the browser's resize observer,
// which jsdom lacks, stood in for here) brings the real height and the
// overscan, also when the height was expected right.
describe('useRowWindow', () => {
  const mount = (clientHeight: number) => {
    const viewport = document.createElement('div');
    Object.defineProperty(viewport, 'clientHeight', { value: clientHeight });
    const content = document.createElement('div');
    viewport.appendChild(content);
    return renderHook(() => useRowWindow({ current: content }, 1000, 26, 12, 600));
  };

  it.each([
    ['a smaller viewport', 400, { start: 0, end: 28 }],
    ['the viewport expected', 600, { start: 0, end: 36 }],
  ])('draws the rows in view first, then %s with its overscan', (_name, clientHeight, measured) => {
    const reports: (() => void)[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(report: () => void) {
          reports.push(report);
        }
        observe() {}
        disconnect() {}
      },
    );
    try {
      const { result } = mount(clientHeight);
      expect(result.current).toEqual({ start: 0, end: 24 });
      act(() => reports.forEach((report) => report()));
      expect(result.current).toEqual(measured);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('measures at once where nothing will report the viewport', () => {
    expect(mount(400).result.current).toEqual({ start: 0, end: 28 });
  });
});
