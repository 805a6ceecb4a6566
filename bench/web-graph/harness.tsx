// Mounts the Graph tab's canvas on a synthetic 1000-table answer for run.mjs.
import { createRoot } from 'react-dom/client';
import { GraphView } from '@web/graph/GraphView';

function answerText(tables: number): string {
  const nodes = [];
  const edges = [];
  for (let i = 0; i < tables; i++) {
    const columns = Array.from({ length: 8 }, (_, c) => ({ name: c === 0 ? 'id' : `col_${c}`, data_type: 'integer', is_primary_key: c === 0, is_foreign_key: c === 1 && i > 0 }));
    nodes.push({ id: `t${i}`, name: `table_${i}`, columns, row_count: i * 10 });
    if (i > 0) edges.push({ id: `fk${i}`, source: `t${i}`, target: `t${Math.floor(i / 3)}`, source_column: 'col_1', target_column: 'id', label: `fk${i}` });
  }
  return JSON.stringify({ data: { nodes, edges } });
}

const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
const root = createRoot(document.getElementById('root')!);

// From the answer to the first frame of the fitted diagram: the layout, the
// boxes in view drawn whole, and the fit that follows the first measurement.
async function firstPaint(tables: number) {
  const text = answerText(tables);
  let t = performance.now();
  JSON.parse(text);
  const parseMs = performance.now() - t;
  window.fetch = async (input: RequestInfo | URL) =>
    String(input).includes('/graph/') ? new Response(text, { status: 200 }) : new Response('{"data":{}}', { status: 200 });
  root.render(<div />);
  await nextFrame();
  t = performance.now();
  root.render(
    <div style={{ width: 1400, height: 900 }}>
      <GraphView schema="bench" connectionId={null} dark={false} />
    </div>,
  );
  const fitted = () => {
    const viewport = document.querySelector<HTMLElement>('.react-flow__viewport');
    return !!viewport && viewport.style.transform !== '' && !viewport.style.transform.startsWith('translate(0px, 0px) scale(1)');
  };
  while (!fitted() || !document.querySelector('[data-testid="graph-table"] .zdb-graph-col')) await nextFrame();
  await nextFrame();
  const paintMs = performance.now() - t;
  return { parseMs, paintMs, drawn: document.querySelectorAll('[data-testid="graph-table"]').length };
}

(window as unknown as Record<string, unknown>).graphBench = { firstPaint };
