import { describe, expect, it } from 'vitest';
import { CHART_COLORS, parseChart, seriesColor, pieLabel } from './chart';

describe('parseChart', () => {
  const rows = [{ month: 'Jan', sales: 3, cost: 2, note: 'x' }];
  it.each([
    ['numeric keys after the first', { type: 'bar', data: rows }, { xKey: 'month', series: ['sales', 'cost'] }],
    ['xKey and yKeys win', { type: 'line', data: rows, xKey: 'note', yKeys: ['cost'] }, { xKey: 'note', series: ['cost'] }],
    ['xKey given, numbers chosen from the rest', { type: 'area', data: rows, xKey: 'sales' }, { xKey: 'sales', series: ['cost'] }],
    [
      'no numbers: the first five other keys',
      { type: 'pie', data: [{ a: 'x', b: '1', c: '2', d: '3', e: '4', f: '5', g: '6' }] },
      { xKey: 'a', series: ['b', 'c', 'd', 'e', 'f'] },
    ],
    ['empty data is still a chart', { type: 'scatter', data: [] }, { xKey: '', series: [] }],
  ])('%s', (_name, description, expected) => {
    expect(parseChart(JSON.stringify(description))).toMatchObject(expected);
  });

  it.each([
    ['type outside the five', '{"type":"histogram","data":[{"a":1}]}'],
    ['not JSON (never evaluated)', '{type: "bar", data: [alert(1)]}'],
    ['data not a list', '{"type":"bar","data":{"a":1}}'],
    ['a row that is not an object', '{"type":"bar","data":[1,2]}'],
    ['xKey not text', '{"type":"bar","data":[],"xKey":3}'],
    ['yKeys not a list of text', '{"type":"bar","data":[],"yKeys":"a"}'],
    ['a list, not an object', '[{"type":"bar"}]'],
  ])('%s is not a chart', (_name, source) => {
    expect(parseChart(source)).toBeNull();
  });

  it('keeps plain colour values only and cycles them', () => {
    const chart = parseChart(JSON.stringify({ type: 'bar', data: rows, colors: ['#123456', 'url(https://example.com/x.svg#a)', 'rebeccapurple', 'rgb(1, 2, 3)'] }))!;
    expect(chart.colors).toEqual(['#123456', 'rebeccapurple', 'rgb(1, 2, 3)']);
    expect([0, 1, 2, 3].map((i) => seriesColor(chart, i, true))).toEqual(['#123456', 'rebeccapurple', 'rgb(1, 2, 3)', '#123456']);
  });

  it('takes the theme palette in turn without colours', () => {
    const chart = parseChart(JSON.stringify({ type: 'bar', data: rows }))!;
    expect(seriesColor(chart, 0, true)).toBe('#58a6ff');
    expect(seriesColor(chart, 1, false)).toBe('#1a7f37');
    expect(seriesColor(chart, 10, false)).toBe(CHART_COLORS.light[0]);
  });

  it('labels pie slices with whole percents', () => {
    expect(pieLabel('Jan', 0.3333)).toBe('Jan 33%');
    expect(pieLabel('Feb', 0.6667)).toBe('Feb 67%');
  });
});
