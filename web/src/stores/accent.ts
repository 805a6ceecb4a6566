// Per-connection accent colours: the database type's base colour with its hue
// moved by up to ±40 degrees, derived from host and database.
const BASE: Record<string, string> = {
  postgres: '#5697d9',
  mysql: '#4ba8c4',
  mssql: '#d29922',
  oracle: '#e8504c',
  sqlite: '#56d4dd',
  redshift: '#a371f7',
  dynamodb: '#c46db2',
  mongodb: '#4db33d',
};
const BASE_OTHER = '#8b949e';

const BADGE: Record<string, string> = {
  postgres: '#2b6cb0',
  mysql: '#1b6d80',
  mssql: '#8a6518',
  oracle: '#b33a37',
  sqlite: '#167479',
  redshift: '#6e40c9',
  dynamodb: '#8f4479',
  mongodb: '#2d7a25',
};
const BADGE_OTHER = '#57606a';

export function baseColor(databaseType: string): string {
  return BASE[databaseType] ?? BASE_OTHER;
}

export function badgeColor(databaseType: string): string {
  return BADGE[databaseType] ?? BADGE_OTHER;
}

// 32-bit FNV-1a over UTF-16 code units.
export function fnv1a(text: string): number {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619);
  }
  return hash >>> 0;
}

function hexToRgb(hex: string): [number, number, number] {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function rgbToHsl(r: number, g: number, b: number): [number, number, number] {
  r /= 255;
  g /= 255;
  b /= 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return [h * 60, s, l];
}

export function hslToRgb(h: number, s: number, l: number): [number, number, number] {
  const hue = (((h % 360) + 360) % 360) / 360;
  if (s === 0) {
    const v = Math.round(l * 255);
    return [v, v, v];
  }
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const channel = (t: number) => {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  return [channel(hue + 1 / 3), channel(hue), channel(hue - 1 / 3)].map((c) => Math.round(c * 255)) as [number, number, number];
}

export function accentColor(databaseType: string, host: string, database: string): string {
  const shift = (fnv1a(`${host}:/${database}`) % 81) - 40;
  const [h, s, l] = rgbToHsl(...hexToRgb(baseColor(databaseType)));
  const [r, g, b] = hslToRgb(h + shift, s, l);
  return `#${[r, g, b].map((c) => c.toString(16).padStart(2, '0')).join('')}`;
}
