import { describe, expect, it } from 'vitest';
import { edgeStep, moveColumn, HEADER_EDGE_STEP, HEADER_EDGE_ZONE, SELECTION_EDGE_STEP, SELECTION_EDGE_ZONE } from './edgeScroll';

describe('edge scrolling', () => {
  it.each([
    ['middle of a selection', 200, SELECTION_EDGE_ZONE, SELECTION_EDGE_STEP, 0],
    ['just inside the bottom zone', 365, SELECTION_EDGE_ZONE, SELECTION_EDGE_STEP, 1],
    ['at the bottom edge', 400, SELECTION_EDGE_ZONE, SELECTION_EDGE_STEP, 18],
    ['past the bottom edge', 450, SELECTION_EDGE_ZONE, SELECTION_EDGE_STEP, 18],
    ['half into the top zone', 18, SELECTION_EDGE_ZONE, SELECTION_EDGE_STEP, -9],
    ['header near the left edge', 0, HEADER_EDGE_ZONE, HEADER_EDGE_STEP, -22],
    ['header 30 px from the right edge', 370, HEADER_EDGE_ZONE, HEADER_EDGE_STEP, 11],
  ])('%s', (_name, pointer, zone, step, expected) => {
    expect(edgeStep(pointer, 0, 400, zone, step)).toBe(expected);
  });
});

describe('column moves', () => {
  it.each([
    [[0, 1, 2, 3], 0, 2, [1, 2, 0, 3]],
    [[0, 1, 2, 3], 3, 0, [3, 0, 1, 2]],
    [[2, 0, 1], 1, 1, [2, 0, 1]],
    [[0, 1], 0, 5, [0, 1]],
  ])('%j moving %i to %i', (order, from, to, expected) => {
    expect(moveColumn(order, from, to)).toEqual(expected);
  });
});
