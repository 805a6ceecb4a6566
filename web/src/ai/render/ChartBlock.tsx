import type { JSX } from 'react';
import { Area, AreaChart, Bar, BarChart, CartesianGrid, Legend, Line, LineChart, Pie, PieChart, ResponsiveContainer, Scatter, ScatterChart, Tooltip, XAxis, YAxis } from 'recharts';
import { pieLabel, seriesColor, type ChartDescription } from './chart';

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
function chartRows(chart: ChartDescription): Record<string, Cell>[] {
  return chart.data.map((row) => Object.fromEntries([['x', xValue(row[chart.xKey])], ...chart.series.map((s, i): [string, Cell] => [`s${i}`, yValue(row[s])])]));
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

// `source` is the block's text, by which a finished chart is recognised.
export function ChartBlock({ chart, dark }: { source: string; chart: ChartDescription; dark: boolean }): JSX.Element {
  const title = chart.title ? <div className="zdb-ai-chart-title">{chart.title}</div> : null;
  // Rows with nothing but the x key have no values to draw either.
  if (chart.data.length === 0 || chart.series.length === 0) {
    return (
      <figure className="zdb-ai-chart" data-chart-type={chart.type}>
        {title}
        <div className="zdb-ai-chart-empty">No data to chart</div>
      </figure>
    );
  }
  const rows = chartRows(chart);
  const tick = { fontSize: 11, fill: 'var(--zdb-text-muted)' };
  const axisLine = { stroke: 'var(--zdb-border-strong)' };
  const grid = <CartesianGrid strokeDasharray="3 3" stroke="var(--zdb-border-color)" />;
  const axes = [<XAxis key="x" dataKey="x" tick={tick} axisLine={axisLine} tickLine={axisLine} />, <YAxis key="y" tick={tick} axisLine={axisLine} tickLine={axisLine} />];
  const tooltip = (
    <Tooltip
      contentStyle={{ background: 'var(--zdb-surface-raised)', border: '1px solid var(--zdb-border-color)', fontSize: 12 }}
      labelStyle={{ color: 'var(--zdb-text)' }}
      itemStyle={{ color: 'var(--zdb-text)' }}
    />
  );
  const legend = chart.series.length > 1 ? <Legend wrapperStyle={{ fontSize: 12 }} /> : null;
  const color = (i: number) => seriesColor(chart, i, dark);

  let drawing: JSX.Element;
  switch (chart.type) {
    case 'bar':
    case 'line':
    case 'area': {
      const type = chart.type;
      const Chart = { bar: BarChart, line: LineChart, area: AreaChart }[type];
      drawing = (
        <Chart data={rows}>
          {grid}
          {axes}
          {tooltip}
          {legend}
          {chart.series.map((s, i) => seriesShape(type, s, i, color(i)))}
        </Chart>
      );
      break;
    }
    case 'pie': {
      const slices = rows.map((r, i) => ({ name: String(r.x), value: r.s0 ?? 0, fill: color(i) }));
      drawing = (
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
      drawing = (
        <ScatterChart>
          {grid}
          <XAxis dataKey="x" name={chart.xKey} type={rows.every((r) => typeof r.x === 'number') ? 'number' : 'category'} tick={tick} axisLine={axisLine} tickLine={axisLine} />
          <YAxis dataKey="s0" name={chart.series[0]} tick={tick} axisLine={axisLine} tickLine={axisLine} />
          {tooltip}
          <Scatter data={rows} name={chart.series[0]} fill={color(0)} isAnimationActive={false} />
        </ScatterChart>
      );
      break;
  }
  return (
    <figure className="zdb-ai-chart" data-chart-type={chart.type}>
      {title}
      <ResponsiveContainer width="100%" height={HEIGHT} initialDimension={{ width: 480, height: HEIGHT }}>
        {drawing}
      </ResponsiveContainer>
    </figure>
  );
}
