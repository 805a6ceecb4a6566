import type { JSX } from 'react';
import {
  Area,
  AreaChart,
  Bar,
  BarChart,
  CartesianGrid,
  Legend,
  Line,
  LineChart,
  Pie,
  PieChart,
  ResponsiveContainer,
  Scatter,
  ScatterChart,
  Tooltip,
  XAxis,
  YAxis,
} from 'recharts';
import { pieLabel, seriesColor, type ChartSpec } from './chart';

const HEIGHT = 280;

type Cell = string | number | null;

function xValue(value: unknown): string | number {
  if (typeof value === 'number' || typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  return typeof value === 'object' ? JSON.stringify(value) : String(value);
}

function yValue(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

// Rows under fixed keys: the model's key names are only shown as labels, so a
// key such as "__proto__" or "a.b" can neither reach an object's prototype nor
// be read as a path by the chart library.
function chartRows(spec: ChartSpec): Record<string, Cell>[] {
  return spec.data.map((row) =>
    Object.fromEntries([['x', xValue(row[spec.xKey])], ...spec.series.map((s, i): [string, Cell] => [`s${i}`, yValue(row[s])])]),
  );
}

function seriesShape(type: 'bar' | 'line' | 'area', name: string, i: number, color: string): JSX.Element {
  const common = { dataKey: `s${i}`, name, isAnimationActive: false };
  switch (type) {
    case 'bar':
      return <Bar key={i} {...common} fill={color} radius={[4, 4, 0, 0]} />;
    case 'line':
      return <Line key={i} {...common} type="monotone" stroke={color} strokeWidth={2} dot />;
    case 'area':
      return <Area key={i} {...common} type="monotone" stroke={color} fill={color} fillOpacity={0.2} />;
  }
}

export function ChartBlock({ spec, dark }: { spec: ChartSpec; dark: boolean }): JSX.Element {
  const title = spec.title ? <div className="zdb-ai-chart-title">{spec.title}</div> : null;
  if (spec.data.length === 0) {
    return (
      <figure className="zdb-ai-chart" data-chart-type={spec.type}>
        {title}
        <div className="zdb-ai-chart-empty">No data to chart</div>
      </figure>
    );
  }
  const rows = chartRows(spec);
  const tick = { fontSize: 11, fill: 'var(--zdb-text-muted)' };
  const axisLine = { stroke: 'var(--zdb-border-strong)' };
  const grid = <CartesianGrid strokeDasharray="3 3" stroke="var(--zdb-border-color)" />;
  const axes = [
    <XAxis key="x" dataKey="x" tick={tick} axisLine={axisLine} tickLine={axisLine} />,
    <YAxis key="y" tick={tick} axisLine={axisLine} tickLine={axisLine} />,
  ];
  const tooltip = (
    <Tooltip
      contentStyle={{ background: 'var(--zdb-surface-raised)', border: '1px solid var(--zdb-border-color)', fontSize: 12 }}
      labelStyle={{ color: 'var(--zdb-text)' }}
      itemStyle={{ color: 'var(--zdb-text)' }}
    />
  );
  const legend = spec.series.length > 1 ? <Legend wrapperStyle={{ fontSize: 12 }} /> : null;
  const color = (i: number) => seriesColor(spec, i, dark);

  let chart: JSX.Element;
  switch (spec.type) {
    case 'bar':
    case 'line':
    case 'area': {
      const type = spec.type;
      const Chart = { bar: BarChart, line: LineChart, area: AreaChart }[type];
      chart = (
        <Chart data={rows}>
          {grid}
          {axes}
          {tooltip}
          {legend}
          {spec.series.map((s, i) => seriesShape(type, s, i, color(i)))}
        </Chart>
      );
      break;
    }
    case 'pie': {
      const slices = rows.map((r, i) => ({ name: String(r.x), value: r.s0 ?? 0, fill: color(i) }));
      chart = (
        <PieChart>
          {tooltip}
          <Pie
            data={slices}
            dataKey="value"
            nameKey="name"
            outerRadius="75%"
            label={(p: { name?: unknown; percent?: number }) => pieLabel(p.name, p.percent)}
            isAnimationActive={false}
          />
        </PieChart>
      );
      break;
    }
    case 'scatter':
      chart = (
        <ScatterChart>
          {grid}
          <XAxis dataKey="x" name={spec.xKey} type={rows.every((r) => typeof r.x === 'number') ? 'number' : 'category'} tick={tick} axisLine={axisLine} tickLine={axisLine} />
          <YAxis dataKey="s0" name={spec.series[0]} tick={tick} axisLine={axisLine} tickLine={axisLine} />
          {tooltip}
          <Scatter data={rows} name={spec.series[0]} fill={color(0)} isAnimationActive={false} />
        </ScatterChart>
      );
      break;
  }
  return (
    <figure className="zdb-ai-chart" data-chart-type={spec.type}>
      {title}
      <ResponsiveContainer width="100%" height={HEIGHT} initialDimension={{ width: 480, height: HEIGHT }}>
        {chart}
      </ResponsiveContainer>
    </figure>
  );
}
