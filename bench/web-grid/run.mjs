// Grid benchmark (not a test), medians of 6 rounds, each pairing ours with
// its reference in the same page: answer to first painted rows of a
// 100,000-row answer against JSON.parse of the same text, and frame times
// while scrolling 100,000 rows against the same scroll over 200 rows.
// goal: vs_parse <= 1.5
// Run from the repository root: node bench/web-grid/run.mjs [--json]
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { report, runHarness } from '../common/web-harness.mjs';

const ROUNDS = 6;
const FRAMES = 240;

await runHarness(path.dirname(fileURLToPath(import.meta.url)), 'gridBench', async (page) => {
  const paint = [];
  const scroll = [];
  for (let i = 0; i < ROUNDS; i++) {
    const p = await page.evaluate((round) => window.gridBench.firstPaint(100_000, round % 2 === 0), i);
    paint.push({ paint_ms: p.paintMs, parse_ms: p.parseMs, vs_parse: p.paintMs / p.parseMs, answer_parse_ms: p.ownParseMs });
    const small = await page.evaluate((n) => window.gridBench.scroll(200, n), FRAMES);
    const large = await page.evaluate((n) => window.gridBench.scroll(100_000, n), FRAMES);
    scroll.push({ frame_ms: large.median, frame_200_rows_ms: small.median, vs_200_rows: large.median / small.median, p95_ms: large.p95, p95_200_rows_ms: small.p95 });
  }
  report([
    { name: 'BM_GridFirstPaint100kRows', rounds: paint },
    { name: 'BM_GridScroll100kRows', rounds: scroll },
  ]);
});
