import { describe, expect, it } from 'vitest';
import { compactDurationText, durationText, sizeText } from './durations';

describe('duration and size texts', () => {
  it.each([
    [0, '0ms'],
    [999, '999ms'],
    [1000, '1.0s'],
    [59_949, '59.9s'],
    [60_000, '1min'],
    [61_000, '1min 1s'],
    [3_599_999, '59min 59s'],
    [3_600_000, '1h'],
    [3_660_000, '1h 1min'],
    [90_061_000, '25h 1min'],
  ])('%i ms reads %s', (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });

  it.each([
    [400, '0s'],
    [59_999, '59s'],
    [125_000, '2min 5s'],
  ])('elapsed %i ms reads %s', (ms, text) => {
    expect(compactDurationText(ms)).toBe(text);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 ** 2, '1.0 MB'],
    [5.5 * 1024 ** 3, '5.5 GB'],
    [1024 ** 4, '1.0 TB'],
    [3 * 1024 ** 5, '3072.0 TB'],
  ])('%i bytes reads %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});
