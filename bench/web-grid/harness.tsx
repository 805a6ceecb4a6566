// Mounts the workspace's result grid on synthetic answers for run.mjs, with
// the page's styles: without them the body does not scroll and the cells are
// not laid out as the program shows them.
import '@web/styles.css';
import '@web/workspace/workspace.css';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { parseJson } from '@web/api/json';
import { ResultGrid } from '@web/grid/ResultGrid';

const columns = ['id', 'name', 'amount', 'big', 'note'].map((name) => ({ name }));

function answerText(rows: number): string {
  const out: string[] = [];
  for (let i = 0; i < rows; i++) out.push(`[${i},"name ${i}",${(i * 1.25).toFixed(2)},${9007199254740993n + BigInt(i)},${i % 7 === 0 ? 'null' : `"note ${i}"`}]`);
  return `{"data":{"type":"rows","columns":[],"rows":[${out.join(',')}]}}`;
}

const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
const root = createRoot(document.getElementById('root')!);

// The reference runs first in one round and after ours in the next: whichever
// runs second pays for collecting the other's 100,000 parsed rows.
async function firstPaint(rows: number, referenceFirst: boolean) {
  const text = answerText(rows);
  const reference = () => {
    const start = performance.now();
    JSON.parse(text);
    return performance.now() - start;
  };
  let parseMs = referenceFirst ? reference() : 0;
  root.render(<div />);
  await nextFrame();
  const t = performance.now();
  const answer = parseJson(text) as { data: { rows: unknown[][] } };
  const ownParseMs = performance.now() - t;
  flushSync(() => root.render(<ResultGrid columns={columns} rows={answer.data.rows} height={600} />));
  await nextFrame();
  await nextFrame();
  const paintMs = performance.now() - t;
  if (!referenceFirst) parseMs = reference();
  return { parseMs, ownParseMs, paintMs };
}

async function scroll(rows: number, frames: number) {
  const answer = parseJson(answerText(rows)) as { data: { rows: unknown[][] } };
  flushSync(() => root.render(<ResultGrid columns={columns} rows={answer.data.rows} height={600} />));
  await nextFrame();
  const scroller = document.querySelector('.zdb-grid-scroll') as HTMLElement;
  const step = Math.max(1, (scroller.scrollHeight - scroller.clientHeight) / frames);
  const times: number[] = [];
  let farthest = 0;
  let last = await nextFrame();
  for (let i = 0; i < frames; i++) {
    scroller.scrollTop = (i * step) % Math.max(1, scroller.scrollHeight - scroller.clientHeight);
    farthest = Math.max(farthest, scroller.scrollTop);
    const now = await nextFrame();
    times.push(now - last);
    last = now;
  }
  // Frames of a body that never moved would measure nothing.
  if (scroller.scrollHeight > 2 * scroller.clientHeight && farthest < scroller.scrollHeight / 2) throw new Error(`the grid scrolled only ${farthest} px over ${rows} rows`);
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], p95: times[Math.floor(times.length * 0.95)] };
}

(window as unknown as Record<string, unknown>).gridBench = { firstPaint, scroll };
