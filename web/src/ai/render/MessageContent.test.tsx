import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useThemeStore } from '../../stores/theme';
import { CODE_PALETTES } from './highlight';
import { MessageContent } from './MessageContent';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  useThemeStore.setState({ mode: 'system' });
});

function show(content: string, streaming = false) {
  return render(<MessageContent content={content} streaming={streaming} />).container;
}

const FENCE = '```';

describe('MessageContent text blocks', () => {
  it('renders headings, lists and a pipe table from one reply', () => {
    const el = show(['# Top', '#### Small', '1. first', '2. second', '- apple', '* pear', '', '| Table | Rows |', '|---|:---:|', '| users | 10 |', '| extra | 1 | x |'].join('\n'));
    const headings = screen.getAllByRole('heading');
    expect(headings.map((h) => [h.textContent, h.getAttribute('aria-level'), h.style.fontSize])).toEqual([
      ['Top', '1', '1.3em'],
      ['Small', '4', '0.95em'],
    ]);
    expect(Array.from(el.querySelectorAll('ol li'), (li) => li.textContent)).toEqual(['first', 'second']);
    expect(Array.from(el.querySelectorAll('ul li'), (li) => li.textContent)).toEqual(['apple', 'pear']);
    expect(Array.from(el.querySelectorAll('th'), (c) => c.textContent)).toEqual(['Table', 'Rows', '']);
    expect(Array.from(el.querySelectorAll<HTMLTableRowElement>('tbody tr'), (r) => Array.from(r.cells, (c) => c.textContent))).toEqual([
      ['users', '10', ''],
      ['extra', '1', 'x'],
    ]);
  });

  it('renders inline bold, italic and code as elements', () => {
    const el = show('Use **bold**, *soft* and `SELECT 1`.');
    expect(el.querySelector('p strong')?.textContent).toBe('bold');
    expect(el.querySelector('p em')?.textContent).toBe('soft');
    expect(el.querySelector('p code')?.textContent).toBe('SELECT 1');
  });

  it.each([
    ['in a reply', '<script>window.hacked = 1</script><img src=x onerror="window.hacked=1"> [a](javascript:alert(1)) ![i](http://x/y.png)'],
    ['in a code block', `${FENCE}sql\nSELECT '<script>window.hacked = 1</script>' <img src=x onerror=alert(1)>\n${FENCE}`],
    ['in a code block without colouring rules', `${FENCE}html\n<script>window.hacked = 1</script><img src=x>\n${FENCE}`],
    ['in a table and a chart title', `| <b>x</b> |\n|---|\n| <script>1</script> |\n${FENCE}chart\n{"type":"bar","title":"<script>t</script>","data":[]}\n${FENCE}`],
  ])('shows markup %s as text', (_name, content) => {
    const el = show(content);
    expect(el.querySelector('script, img, a, b, iframe, [onerror]')).toBeNull();
    expect(el.textContent).toContain('<script>');
    expect((window as { hacked?: number }).hacked).toBeUndefined();
  });
});

describe('MessageContent code blocks', () => {
  it.each([
    ['a given language', `${FENCE}python\nprint(1)\n${FENCE}`, 'python'],
    ['a guessed language', `${FENCE}\nfn main() {}\n${FENCE}`, 'rust'],
    ['a chart of an unknown type is code', `${FENCE}chart\n{"type":"histogram","data":[{"a":1}]}\n${FENCE}`, 'chart'],
    ['json that is not a chart is code', `${FENCE}json\n{"a": 1}\n${FENCE}`, 'json'],
  ])('%s', (_name, content, lang) => {
    const el = show(content);
    expect(el.querySelector('.zdb-ai-chart')).toBeNull();
    expect(el.querySelector('.zdb-ai-code-lang')?.textContent).toBe(lang);
    expect(el.querySelector('pre')?.textContent).toBe(content.split('\n').slice(1, -1).join('\n'));
  });

  it('colours with the palette of the current theme', () => {
    useThemeStore.setState({ mode: 'light' });
    const el = show(`${FENCE}sql\nSELECT 1\n${FENCE}`);
    expect((el.querySelector('pre span') as HTMLElement).getAttribute('style')).toBe(`color:${CODE_PALETTES.light.keyword}`);
    act(() => useThemeStore.setState({ mode: 'dark' }));
    expect((el.querySelector('pre span') as HTMLElement).getAttribute('style')).toBe(`color:${CODE_PALETTES.dark.keyword}`);
  });

  it('copies the code and shows "Copied!" for two seconds', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    show(`${FENCE}sql\nSELECT 1\n${FENCE}`);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy' })));
    expect(writeText).toHaveBeenCalledWith('SELECT 1');
    expect(screen.getByRole('button').textContent).toBe('Copied!');
    act(() => vi.advanceTimersByTime(1999));
    expect(screen.getByRole('button').textContent).toBe('Copied!');
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole('button').textContent).toBe('Copy');
  });
});

describe('MessageContent charts', () => {
  it.each([
    ['chart', 'bar'],
    ['json', 'line'],
    ['chart', 'pie'],
    ['chart', 'area'],
    ['chart', 'scatter'],
  ])('draws a %s block of type %s with its title', (lang, type) => {
    const data = [
      { month: 'Jan', sales: 3, cost: 1 },
      { month: 'Feb', sales: 5, cost: 2 },
    ];
    const el = show(`${FENCE}${lang}\n${JSON.stringify({ type, title: 'Sales', data })}\n${FENCE}`);
    const figure = el.querySelector('.zdb-ai-chart');
    expect(figure?.getAttribute('data-chart-type')).toBe(type);
    expect(figure?.querySelector('.zdb-ai-chart-title')?.textContent).toBe('Sales');
    expect(figure?.querySelector('svg')).not.toBeNull();
    expect(el.querySelector('pre')).toBeNull();
  });

  it('draws one series per chosen key in the theme colours, with a legend only for several', () => {
    const data = [
      { month: 'Jan', sales: 3, cost: 1, note: 'a' },
      { month: 'Feb', sales: 5, cost: 2, note: 'b' },
    ];
    useThemeStore.setState({ mode: 'dark' });
    const two = show(`${FENCE}chart\n${JSON.stringify({ type: 'bar', data })}\n${FENCE}`);
    const legend = Array.from(two.querySelectorAll('.recharts-legend-item-text'), (e) => e.textContent).sort();
    expect(legend).toEqual(['cost', 'sales']);
    const fills = new Set(Array.from(two.querySelectorAll('.recharts-legend-icon'), (e) => e.getAttribute('fill')));
    expect(fills).toEqual(new Set(['#58a6ff', '#3fb950']));
    cleanup();
    const one = show(`${FENCE}chart\n${JSON.stringify({ type: 'line', data, yKeys: ['cost'] })}\n${FENCE}`);
    expect(one.querySelector('.recharts-legend-wrapper')).toBeNull();
  });

  it('labels pie slices "<name> <percent>%" from the first series', () => {
    const data = [
      { month: 'Jan', sales: 3, cost: 100 },
      { month: 'Feb', sales: 5, cost: 100 },
    ];
    const el = show(`${FENCE}chart\n${JSON.stringify({ type: 'pie', data })}\n${FENCE}`);
    expect(Array.from(el.querySelectorAll('.recharts-pie-label-text'), (e) => e.textContent)).toEqual(['Jan 38%', 'Feb 63%']);
  });

  it.each([
    ['empty data', '{"type":"bar","data":[]}'],
    ['rows without a value key', '{"type":"pie","data":[{"name":"a"},{"name":"b"}]}'],
  ])('says "No data to chart" for %s', (_name, description) => {
    const el = show(`${FENCE}chart\n${description}\n${FENCE}`);
    expect(el.querySelector('.zdb-ai-chart')?.textContent).toBe('No data to chart');
    expect(el.querySelector('svg')).toBeNull();
  });
});

describe('MessageContent while streaming', () => {
  it.each([
    ['an open fence shows "Generating..." in place of the block', true, `Here:\n${FENCE}sql\nSELECT <partial`, true],
    ['a closed fence shows the block', true, `Here:\n${FENCE}sql\nSELECT 1\n${FENCE}`, false],
    ['a finished message with an open fence shows it as text', false, `Here:\n${FENCE}sql\nSELECT`, false],
  ])('%s', (_name, streaming, content, generating) => {
    const el = show(content, streaming);
    expect(el.querySelector('.zdb-ai-generating em')?.textContent === 'Generating...').toBe(generating);
    expect(el.textContent?.includes('<partial')).toBe(false);
    expect(el.querySelector('pre') !== null).toBe(content.endsWith(FENCE));
  });
});
