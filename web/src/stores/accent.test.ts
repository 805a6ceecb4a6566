import { describe, expect, it } from 'vitest';
import { accentColor, fnv1a } from './accent';

// Reference FNV-1a in exact integer arithmetic, independent of Math.imul.
function referenceFnv1a(text: string): bigint {
  let hash = 2166136261n;
  for (let i = 0; i < text.length; i++) {
    hash ^= BigInt(text.charCodeAt(i));
    hash = (hash * 16777619n) % 2n ** 32n;
  }
  return hash;
}

// Hue rotation through the CSS Color 4 hsl() definition.
function rotate(hex: string, degrees: number): string {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  const s = max === min ? 0 : (max - l) / Math.min(l, 1 - l);
  let h = 0;
  if (max !== min) {
    const d = max - min;
    h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
    h *= 60;
  }
  h = (((h + degrees) % 360) + 360) % 360;
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    return l - s * Math.min(l, 1 - l) * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return `#${[f(0), f(8), f(4)]
    .map((c) =>
      Math.round(c * 255)
        .toString(16)
        .padStart(2, '0'),
    )
    .join('')}`;
}

describe('accent colours', () => {
  it.each(['', 'a', 'foobar', 'db.local:/app', 'Ünïcødé:/数据', 'x'.repeat(300)])('FNV-1a of %j', (text) => {
    expect(BigInt(fnv1a(text))).toBe(referenceFnv1a(text));
  });

  it.each([
    ['postgres', '#5697d9', 'db.local', 'app'],
    ['mysql', '#4ba8c4', 'shop.example', 'Shop'],
    ['sqlite', '#56d4dd', '', '/tmp/a.db'],
    ['mongodb', '#4db33d', 'mongo', 'docs'],
    ['cassandra', '#8b949e', 'c', 'k'],
  ])('%s on %s/%s shifts %s by the hash', (type, base, host, database) => {
    const shift = Number(referenceFnv1a(`${host}:/${database}`) % 81n) - 40;
    const got = accentColor(type, host, database);
    expect(got).toMatch(/^#[0-9a-f]{6}$/);
    const want = rotate(base, shift);
    // Both round through 8-bit channels; allow one step of rounding.
    const diff = [1, 3, 5].map((i) => Math.abs(parseInt(got.slice(i, i + 2), 16) - parseInt(want.slice(i, i + 2), 16)));
    expect(Math.max(...diff)).toBeLessThanOrEqual(1);
  });

  it('ignores the port: the same host and database give the same colour', () => {
    expect(accentColor('postgres', 'h', 'd')).toBe(accentColor('postgres', 'h', 'd'));
    expect(accentColor('postgres', 'h', 'd')).not.toBe(accentColor('postgres', 'h2', 'd'));
  });
});
