// Grid benchmark (not a test): frame times while scrolling a 100,000-row
// result against the same scroll over 200 rows, and answer-to-first-paint of
// a 100,000-row answer against JSON.parse of the same text, in one run.
// Run from the repository root: node bench/web-grid/run.mjs
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { runHarness } from '../common/web-harness.mjs';

await runHarness(path.dirname(fileURLToPath(import.meta.url)), 'gridBench', async (page) => {
  const frames = 240;
  const small = await page.evaluate((n) => window.gridBench.scroll(200, n), frames);
  const large = await page.evaluate((n) => window.gridBench.scroll(100_000, n), frames);
  const paint = await page.evaluate(() => window.gridBench.firstPaint(100_000));
  const fmt = (x) => x.toFixed(2);
  console.log(`scroll frame median: 200 rows ${fmt(small.median)} ms, 100,000 rows ${fmt(large.median)} ms, ratio ${fmt(large.median / small.median)}`);
  console.log(`scroll frame p95:    200 rows ${fmt(small.p95)} ms, 100,000 rows ${fmt(large.p95)} ms, ratio ${fmt(large.p95 / small.p95)}`);
  console.log(`100,000-row answer: JSON.parse ${fmt(paint.parseMs)} ms, answer to first paint ${fmt(paint.paintMs)} ms, ratio ${fmt(paint.paintMs / paint.parseMs)}`);
});
