import { describe, expect, it } from 'vitest';
import { layeredLayout } from './layered';

const NODESEP = 80;
const RANKSEP = 150;
type Box = { left: number; top: number; right: number; bottom: number };

function lay(heights: number[], edges: Array<[number, number]>): Box[] {
  const sizes = heights.map((height) => ({ width: 240, height }));
  return layeredLayout({ sizes, edges, nodesep: NODESEP, ranksep: RANKSEP }).map((c, i) => ({
    left: c.x - 120,
    right: c.x + 120,
    top: c.y - heights[i] / 2,
    bottom: c.y + heights[i] / 2,
  }));
}

// Boxes sharing a column keep the node spacing; columns keep the rank spacing.
function expectSpaced(boxes: Box[]) {
  const tooClose: string[] = [];
  for (let i = 0; i < boxes.length; i++)
    for (let j = i + 1; j < boxes.length; j++) {
      const [a, b] = [boxes[i], boxes[j]];
      const gap = a.left === b.left ? Math.max(a.top - b.bottom, b.top - a.bottom) : Math.max(a.left - b.right, b.left - a.right);
      if (gap < (a.left === b.left ? NODESEP - 1e-6 : RANKSEP)) tooClose.push(`${i} and ${j}: ${gap}`);
    }
  expect(tooClose).toEqual([]);
  expect(Math.min(...boxes.map((b) => b.left))).toBe(0);
  expect(Math.min(...boxes.map((b) => b.top))).toBeCloseTo(0, 6);
}

// A small deterministic generator, so the larger graph is the same every run.
function randomGraph(n: number, m: number, seed: number): Array<[number, number]> {
  let s = seed;
  const next = () => ((s = (s * 1103515245 + 12345) % 2147483648), s / 2147483648);
  return Array.from({ length: m }, () => [Math.floor(next() * n), Math.floor(next() * n)] as [number, number]);
}

describe('layered layout', () => {
  it.each<[string, number[], Array<[number, number]>, Array<[number, number]>]>([
    // name, box heights, edges, edges that must point right
    [
      'a chain',
      [68, 68, 68],
      [
        [0, 1],
        [1, 2],
      ],
      [
        [0, 1],
        [1, 2],
      ],
    ],
    [
      'three sources into one target',
      [68, 92, 44, 116],
      [
        [0, 3],
        [1, 3],
        [2, 3],
      ],
      [
        [0, 3],
        [1, 3],
        [2, 3],
      ],
    ],
    [
      'a long edge beside a short path',
      [68, 68, 68],
      [
        [0, 2],
        [0, 1],
        [1, 2],
      ],
      [
        [0, 2],
        [0, 1],
        [1, 2],
      ],
    ],
    [
      'a cycle',
      [68, 68, 68],
      [
        [0, 1],
        [1, 2],
        [2, 0],
      ],
      [
        [0, 1],
        [1, 2],
      ],
    ],
    [
      'self loops and repeated edges',
      [68, 68],
      [
        [0, 0],
        [0, 1],
        [0, 1],
        [1, 1],
      ],
      [[0, 1]],
    ],
    ['tables without keys', [44, 68, 92, 44], [], []],
    ['a foreign key chain beside lone tables', [68, 68, 44, 44, 44], [[0, 1]], [[0, 1]]],
  ])('%s: targets right of sources, spacing kept', (_name, heights, edges, rightward) => {
    const boxes = lay(heights, edges);
    expectSpaced(boxes);
    for (const [s, t] of rightward) expect(boxes[t].left).toBeGreaterThanOrEqual(boxes[s].right + RANKSEP);
  });

  it('places a chain on one line, one rank apart', () => {
    const boxes = lay(
      [68, 68, 68],
      [
        [0, 1],
        [1, 2],
      ],
    );
    expect(boxes.map((b) => b.left)).toEqual([0, 390, 780]);
    expect(new Set(boxes.map((b) => b.top)).size).toBe(1);
  });

  it('orders crossing keys so that they no longer cross', () => {
    // Sources 0, 1 point at targets 3, 2, listed so that the input order crosses them.
    const boxes = lay(
      [68, 68, 68, 68],
      [
        [0, 3],
        [1, 2],
      ],
    );
    expect(Math.sign(boxes[0].top - boxes[1].top)).toBe(Math.sign(boxes[3].top - boxes[2].top));
  });

  it('keeps the spacing and direction on a large tangled graph, the same each time', () => {
    const n = 300;
    const heights = Array.from({ length: n }, (_, i) => 44 + 24 * (i % 9));
    const edges = randomGraph(n, 450, 7);
    const boxes = lay(heights, edges);
    expectSpaced(boxes);
    const forward = edges.filter(([s, t]) => boxes[t].left > boxes[s].left).length;
    expect(forward).toBeGreaterThan(edges.length * 0.7);
    expect(lay(heights, edges)).toEqual(boxes);
  });

  it('lays out nothing for no nodes', () => {
    expect(layeredLayout({ sizes: [], edges: [], nodesep: NODESEP, ranksep: RANKSEP })).toEqual([]);
  });
});
