// Graph benchmark (not a test): layout plus first paint of a 1000-table graph
// answer against JSON.parse of the same text, in one run.
// Run from the repository root: node bench/web-graph/run.mjs
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { runHarness } from '../common/web-harness.mjs';

await runHarness(path.dirname(fileURLToPath(import.meta.url)), 'graphBench', async (page) => {
  const r = await page.evaluate(() => window.graphBench.firstPaint(1000));
  const fmt = (x) => x.toFixed(2);
  console.log(`1000-table graph answer: JSON.parse ${fmt(r.parseMs)} ms, layout and first paint ${fmt(r.paintMs)} ms, ratio ${fmt(r.paintMs / r.parseMs)}`);
});
