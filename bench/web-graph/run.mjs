// Graph benchmark (not a test): from a 1000-table graph answer to the first
// paint of the fitted diagram, against a one-second budget, with JSON.parse
// of the same text beside it; the median of 5 rounds.
// goal: vs_budget <= 1
// Run from the repository root: node bench/web-graph/run.mjs [--json]
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { report, runHarness } from '../common/web-harness.mjs';

const ROUNDS = 5;
const BUDGET_MS = 1000;

await runHarness(path.dirname(fileURLToPath(import.meta.url)), 'graphBench', async (page) => {
  const rounds = [];
  for (let i = 0; i < ROUNDS; i++) {
    const r = await page.evaluate(() => window.graphBench.firstPaint(1000));
    rounds.push({ paint_ms: r.paintMs, parse_ms: r.parseMs, budget_ms: BUDGET_MS, vs_budget: r.paintMs / BUDGET_MS, boxes_drawn: r.drawn });
  }
  report([{ name: 'BM_GraphFirstPaint1000Tables', rounds }]);
});
