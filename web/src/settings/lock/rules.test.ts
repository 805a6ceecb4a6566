import { describe, expect, it } from 'vitest';
import { storageLabel } from '../about/AboutInfo';
import { clampIdleMinutes } from './rules';

describe('auto-lock minutes', () => {
  it.each([
    [2000, 1440],
    [-5, 0],
    [0, 0],
    [7.6, 8],
    [1440, 1440],
    [Number.NaN, 0],
  ])('%s becomes %s', (raw, minutes) => {
    expect(clampIdleMinutes(raw)).toBe(minutes);
  });
});

describe('storage labels', () => {
  it.each([
    ['filesystem', undefined, 'Local filesystem'],
    ['filesystem', '/home/u/data', 'Local filesystem (/home/u/data)'],
    ['zsm', '', 'Zevrin Vault (ZSM)'],
    ['s3', 'bucket/prefix', 'Amazon S3 (bucket/prefix)'],
    ['memory', undefined, 'Ephemeral (not persisted)'],
    ['none', undefined, 'Not configured'],
    [undefined, undefined, 'Not configured'],
    ['tape', undefined, 'tape'],
  ])('%s at %s reads "%s"', (kind, location, label) => {
    expect(storageLabel(kind, location)).toBe(label);
  });
});
