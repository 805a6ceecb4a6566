// Chart descriptions in assistant replies are data: parsed as JSON and
// checked field by field, never evaluated.

export const CHART_TYPES = ['bar', 'line', 'pie', 'area', 'scatter'] as const;
export type ChartType = (typeof CHART_TYPES)[number];

export type ChartRow = Record<string, unknown>;

export interface ChartDescription {
  type: ChartType;
  data: ChartRow[];
  xKey: string;
  series: string[];
  title?: string;
  colors?: string[];
}

export const CHART_COLORS: Record<'dark' | 'light', string[]> = {
  dark: ['#58a6ff', '#3fb950', '#f0883e', '#bc8cff', '#f778ba', '#79c0ff', '#56d364', '#d29922', '#a5d6ff', '#ffa657'],
  light: ['#11518E', '#1a7f37', '#bf5700', '#6f42c1', '#bf3989', '#0969da', '#2da44e', '#9a6700', '#0550ae', '#bc4c00'],
};

function isRow(value: unknown): value is ChartRow {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isStringList(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((v) => typeof v === 'string');
}

// Colours end up in SVG paint attributes; only plain colour values pass, so
// a description cannot make the page fetch anything (no url(...)).
const COLOR = /^(?:#[\da-f]{3,8}|[a-z]+|(?:rgb|hsl)a?\([\d\s.,%/+-]+\))$/i;

// The chart a code block describes, or null when it is not a valid chart
// description (the block is then shown as code).
export function parseChart(source: string): ChartDescription | null {
  let raw: unknown;
  try {
    raw = JSON.parse(source);
  } catch {
    return null;
  }
  if (!isRow(raw)) return null;
  const { type, data, xKey, yKeys, title, colors } = raw;
  if (typeof type !== 'string' || !(CHART_TYPES as readonly string[]).includes(type)) return null;
  if (!Array.isArray(data) || !data.every(isRow)) return null;
  if (xKey !== undefined && typeof xKey !== 'string') return null;
  if (yKeys !== undefined && !isStringList(yKeys)) return null;
  if (title !== undefined && typeof title !== 'string') return null;
  if (colors !== undefined && !isStringList(colors)) return null;

  const first = data[0] ?? {};
  const keys = Object.keys(first);
  const x = xKey ?? keys[0] ?? '';
  const others = keys.filter((k) => k !== x);
  let series: string[];
  if (yKeys && yKeys.length) series = yKeys;
  else {
    const numeric = others.filter((k) => typeof first[k] === 'number');
    series = numeric.length ? numeric : others.slice(0, 5);
  }
  const chart: ChartDescription = { type: type as ChartType, data, xKey: x, series };
  if (title) chart.title = title;
  const usable = colors?.filter((c) => COLOR.test(c.trim())).map((c) => c.trim());
  if (usable && usable.length) chart.colors = usable;
  return chart;
}

// Series take the colours in turn.
export function seriesColor(chart: ChartDescription, index: number, dark: boolean): string {
  const list = chart.colors ?? CHART_COLORS[dark ? 'dark' : 'light'];
  return list[index % list.length];
}

export function pieLabel(name: unknown, percent: number | undefined): string {
  return `${String(name)} ${Math.round((percent ?? 0) * 100)}%`;
}
