import { describe, expect, it } from 'vitest';
import { showsToolbarLabels } from './QueryPanel';

describe('narrow query toolbar', () => {
  it.each([
    [400, false],
    [719, false],
    [720, true],
    [1200, true],
  ])('at %i px the labels show: %s', (width, shown) => expect(showsToolbarLabels(width)).toBe(shown));
});
