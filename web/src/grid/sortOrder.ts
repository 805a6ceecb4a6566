// Sorting grid rows by value for the column's type. Decimals and timestamps
// arrive as text, so text order would put 99.21 before 291.79 and mix time
// zones; each kind here has its own exact comparison.
import { stringifyJson } from '../api/json';

export type SortKind = 'integer' | 'decimal' | 'float' | 'boolean' | 'date' | 'timestamp' | 'time' | 'text' | 'other';

const KIND_OF_TYPE: Array<[RegExp, SortKind]> = [
  [/^(float\d*|real|double( precision)?|binary_(float|double))$/, 'float'],
  [/^((tiny|small|medium|big)?int(eger)?\d*|u?int\d+|(small|big)?serial\d*|long(long)?|short|oid|year)$/, 'integer'],
  [/^(numeric|decimal|dec|number|(small)?money|newdecimal)$/, 'decimal'],
  [/^(bool(ean)?|bit)$/, 'boolean'],
  [/^date$/, 'date'],
  [/^(timestamp(tz)?|(small)?datetime\d*|datetimeoffset|timestamp with(out)? time zone|timestamp with local time zone)$/, 'timestamp'],
  [/^(time(tz)?|time with(out)? time zone)$/, 'time'],
  [/^(n?(var)?char(acter)?( varying)?|text|(tiny|medium|long)?text|n?text|string|name|citext|varchar2|nvarchar2|clob|nclob|bpchar|uuid|enum|set)$/, 'text'],
];

// The kind of a declared type such as "NUMERIC", "numeric(14,4)",
// "timestamp(3) with time zone" or "INT UNSIGNED"; 'other' when unknown.
export function sortKindOf(dataType: string | undefined | null): SortKind {
  const type = (dataType ?? '')
    .trim()
    .toLowerCase()
    .replace(/\(.*?\)/g, '')
    .replace(/\s+(unsigned|signed|zerofill)\b/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  if (!type) return 'other';
  for (const [pattern, kind] of KIND_OF_TYPE) if (pattern.test(type)) return kind;
  return 'other';
}

const isNull = (v: unknown) => v === null || v === undefined;

// A decimal text as sign, significant digits and the power of ten of the
// first digit, so that any precision compares exactly.
interface DecimalKey {
  sign: -1 | 0 | 1;
  digits: string;
  exponent: number;
}

const DECIMAL = /^([+-]?)(\d*)(?:\.(\d*))?(?:e([+-]?\d+))?$/i;

function decimalKey(value: unknown): DecimalKey | null {
  let text = typeof value === 'string' ? value.trim() : typeof value === 'number' || typeof value === 'bigint' ? String(value) : null;
  if (text === null) return null;
  // Money texts carry a currency sign and group separators: "-$1,234.50", "($5.00)".
  if (!DECIMAL.test(text) && /^[^\d]{0,4}\d[\d,]*(\.\d*)?[^\d]{0,4}$/.test(text)) {
    const negative = /^[^\d]*[-(]/.test(text) || /[-)]$/.test(text);
    text = (negative ? '-' : '') + text.replace(/[^\d.]/g, '');
  }
  const m = DECIMAL.exec(text);
  if (!m || (m[2] === '' && (m[3] ?? '') === '')) return null;
  const whole = m[2].replace(/^0+/, '');
  const fraction = m[3] ?? '';
  let digits = whole + fraction;
  let exponent = whole.length - 1 + Number(m[4] ?? 0);
  const lead = digits.length - digits.replace(/^0+/, '').length;
  digits = digits.slice(lead).replace(/0+$/, '');
  exponent -= whole.length === 0 ? lead : 0;
  if (!digits) return { sign: 0, digits: '', exponent: 0 };
  return { sign: m[1] === '-' ? -1 : 1, digits, exponent };
}

function compareDecimalKeys(a: DecimalKey, b: DecimalKey): number {
  if (a.sign !== b.sign) return a.sign - b.sign;
  if (a.sign === 0) return 0;
  let magnitude: number;
  if (a.exponent !== b.exponent) magnitude = a.exponent < b.exponent ? -1 : 1;
  else magnitude = a.digits < b.digits ? -1 : a.digits > b.digits ? 1 : 0;
  return a.sign * magnitude;
}

// Special numeric texts (PostgreSQL numeric and floats): -Infinity below every
// number, Infinity above, NaN above Infinity, as PostgreSQL orders them.
function specialRank(value: unknown): number {
  const text = typeof value === 'string' ? value.trim().toLowerCase() : typeof value === 'number' ? String(value).toLowerCase() : '';
  if (text === '-infinity' || text === '-inf') return -1;
  if (text === 'infinity' || text === '+infinity' || text === 'inf') return 1;
  if (text === 'nan') return 2;
  return 0;
}

function booleanRank(v: unknown): number | null {
  if (typeof v === 'boolean') return v ? 1 : 0;
  if (typeof v === 'number' || typeof v === 'bigint') return Number(v) !== 0 ? 1 : 0;
  const t = String(v).trim().toLowerCase();
  if (['t', 'true', '1', 'y', 'yes', 'on'].includes(t)) return 1;
  if (['f', 'false', '0', 'n', 'no', 'off'].includes(t)) return 0;
  return null;
}

// A date or timestamp text as UTC milliseconds and the digits of the second
// beyond them (microseconds and finer), so that instants compare exactly;
// -1 and 1 for -infinity and infinity.
interface InstantKey {
  ms: number;
  rest: string;
}

const INSTANT = /^(-?\d{1,6})-(\d{1,2})-(\d{1,2})(?:[T ](\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*(Z|[+-]\d{2}(?::?\d{2}(?::?\d{2})?)?)?(\s*BC)?$/i;

function instantKey(value: unknown): InstantKey | number | null {
  if (typeof value !== 'string') return typeof value === 'number' ? { ms: value, rest: '' } : null;
  const text = value.trim();
  const lower = text.toLowerCase();
  if (lower === '-infinity') return -1;
  if (lower === 'infinity') return 1;
  const m = INSTANT.exec(text);
  if (!m) {
    const parsed = Date.parse(text);
    return Number.isNaN(parsed) ? null : { ms: parsed, rest: '' };
  }
  let year = Number(m[1]);
  if (m[9]) year = 1 - year;
  const fraction = m[7] ?? '';
  const d = new Date(0);
  d.setUTCFullYear(year, Number(m[2]) - 1, Number(m[3]));
  d.setUTCHours(Number(m[4] ?? 0), Number(m[5] ?? 0), Number(m[6] ?? 0), Number(fraction.slice(0, 3).padEnd(3, '0')));
  let ms = d.getTime();
  const zone = m[8];
  if (zone && zone.toUpperCase() !== 'Z') {
    const parts = zone.slice(1).replace(/:/g, '');
    const offset = Number(parts.slice(0, 2)) * 3600 + Number(parts.slice(2, 4) || 0) * 60 + Number(parts.slice(4, 6) || 0);
    ms -= (zone[0] === '-' ? -1 : 1) * offset * 1000;
  }
  return { ms, rest: fraction.slice(3).replace(/0+$/, '') };
}

const TIME = /^(\d{1,3}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?\s*(?:([+-])(\d{2})(?::?(\d{2}))?)?$/;

// A time of day as seconds (moved to UTC when it has an offset) and the
// digits beyond the second.
function timeKey(v: unknown): InstantKey | null {
  const m = typeof v === 'string' ? TIME.exec(v.trim()) : null;
  if (!m) return null;
  let seconds = Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3] ?? 0);
  if (m[5]) seconds -= (m[5] === '-' ? -1 : 1) * (Number(m[6]) * 3600 + Number(m[7] ?? 0) * 60);
  return { ms: seconds * 1000, rest: (m[4] ?? '').replace(/0+$/, '') };
}

const collator = new Intl.Collator(undefined, { sensitivity: 'variant' });

function textOf(v: unknown): string {
  return typeof v === 'object' ? stringifyJson(v) : String(v);
}

const byCodeUnit = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

// The locale's order; texts it calls equal keep a fixed order by code unit.
function compareText(a: string, b: string): number {
  return collator.compare(a, b) || byCodeUnit(a, b);
}

// Each value is read once into a key: a class (what cannot be read as the
// column's kind goes after what can), a primary and a secondary part, and
// its text for the last tie.
interface SortKey {
  group: number;
  key: unknown;
  text: string;
}

type Reader = (v: unknown) => SortKey;

const readNumber: Reader = (v) => {
  const text = textOf(v);
  const special = specialRank(v);
  if (special !== 0) return { group: 0, key: { special, decimal: null }, text };
  const decimal = decimalKey(v);
  return decimal ? { group: 0, key: { special: 0, decimal }, text } : { group: 1, key: null, text };
};

function compareNumberKeys(a: SortKey, b: SortKey): number {
  const x = a.key as { special: number; decimal: DecimalKey | null };
  const y = b.key as { special: number; decimal: DecimalKey | null };
  if (x.special !== y.special || x.special !== 0) return x.special - y.special;
  return compareDecimalKeys(x.decimal!, y.decimal!);
}

const readInstant =
  (read: (v: unknown) => InstantKey | number | null): Reader =>
  (v) => {
    const key = read(v);
    return key === null ? { group: 1, key: null, text: textOf(v) } : { group: 0, key, text: textOf(v) };
  };

function compareInstantKeys(a: SortKey, b: SortKey): number {
  const x = a.key as InstantKey | number;
  const y = b.key as InstantKey | number;
  const rx = typeof x === 'number' ? x : 0;
  const ry = typeof y === 'number' ? y : 0;
  if (rx !== ry || rx !== 0) return rx - ry;
  const i = x as InstantKey;
  const j = y as InstantKey;
  if (i.ms !== j.ms) return i.ms < j.ms ? -1 : 1;
  return byCodeUnit(i.rest, j.rest);
}

// Without a known type: numbers by value, then booleans, then text.
const readUntyped: Reader = (v) => {
  if (typeof v === 'number' || typeof v === 'bigint') return readNumber(v);
  if (typeof v === 'boolean') return { group: 2, key: v ? 1 : 0, text: String(v) };
  return { group: 3, key: null, text: textOf(v) };
};

interface KindOrder {
  read: Reader;
  // Orders two keys of group 0 (for untyped values, of the same group).
  compare: (a: SortKey, b: SortKey) => number;
}

const NUMBER_ORDER: KindOrder = { read: readNumber, compare: compareNumberKeys };
const INSTANT_ORDER: KindOrder = { read: readInstant(instantKey), compare: compareInstantKeys };

const ORDERS: Record<SortKind, KindOrder> = {
  integer: NUMBER_ORDER,
  decimal: NUMBER_ORDER,
  float: NUMBER_ORDER,
  boolean: {
    read: (v) => {
      const rank = booleanRank(v);
      return rank === null ? { group: 1, key: null, text: textOf(v) } : { group: 0, key: rank, text: textOf(v) };
    },
    compare: (a, b) => (a.key as number) - (b.key as number),
  },
  date: INSTANT_ORDER,
  timestamp: INSTANT_ORDER,
  time: { read: readInstant(timeKey), compare: compareInstantKeys },
  text: { read: (v) => ({ group: 1, key: null, text: textOf(v) }), compare: () => 0 },
  other: {
    read: readUntyped,
    compare: (a, b) => (a.group === 2 ? (a.key as number) - (b.key as number) : compareNumberKeys(a, b)),
  },
};

function compareValues(order: KindOrder, a: SortKey | null, b: SortKey | null): number {
  if (a === null || b === null) return a === b ? 0 : a === null ? -1 : 1;
  if (a.group !== b.group) return a.group - b.group;
  const known = a.key === null ? 0 : order.compare(a, b);
  return known || compareText(a.text, b.text);
}

const keyOf = (order: KindOrder, v: unknown) => (isNull(v) ? null : order.read(v));

// Two values of one column in the kind's ascending order, NULL first.
export function compareForSort(kind: SortKind, a: unknown, b: unknown): number {
  const order = ORDERS[kind];
  return compareValues(order, keyOf(order, a), keyOf(order, b));
}

// The shown order of `values`: by the kind's value order, reversed for a
// descending sort, with NULL first in either direction; equal values keep
// their order. Each value is read once.
export function sortedOrder(values: unknown[], kind: SortKind, dir: 1 | -1): number[] {
  const order = ORDERS[kind];
  const keys = values.map((v) => keyOf(order, v));
  return values
    .map((_v, i) => i)
    .sort((i, j) => {
      const a = keys[i];
      const b = keys[j];
      if (a === null || b === null) return compareValues(order, a, b);
      return dir * compareValues(order, a, b);
    });
}
