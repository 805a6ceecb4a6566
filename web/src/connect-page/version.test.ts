import { describe, expect, it } from 'vitest';
import { isNewerVersion } from './version';

describe('isNewerVersion', () => {
  const cases: Array<[string, string, boolean, boolean]> = [
    // a, b, a newer than b, b newer than a
    ['3.2.0-beta.10', '3.2.0-beta.2', true, false],
    ['3.2.0', '3.2.0-rc.1', true, false],
    ['3.10.0', '3.9.9', true, false],
    ['v1.2.3+build.7', '1.2.3', false, false],
    [' v2.0.0 ', '1.99.99', true, false],
    ['1.2', '1.2.0', false, false],
    ['1.2.x', '1.2.0', false, false],
    ['1.0.0-alpha', '1.0.0-alpha.1', false, true],
    ['1.0.0-1', '1.0.0-alpha', false, true],
    ['1.0.0-rc1', '1.0.0-rc.1', false, false],
    ['1.0.0-beta', '1.0.0-alpha', true, false],
  ];
  it.each(cases)('%s against %s', (a, b, aNewer, bNewer) => {
    expect(isNewerVersion(a, b)).toBe(aNewer);
    expect(isNewerVersion(b, a)).toBe(bNewer);
  });
});
