// Grid benchmark (not a test): frame times while scrolling a 100,000-row
// result against the same scroll over 200 rows, and answer-to-first-paint of
// a 100,000-row answer against JSON.parse of the same text, in one run.
// Run from the repository root: node bench/web-grid/run.mjs
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const require = createRequire(path.join(web, 'package.json'));
const { createServer } = await import(require.resolve('vite'));
const playwright = await import(require.resolve('playwright-core'));
const chromium = playwright.chromium ?? playwright.default.chromium;

const server = await createServer({
  root: here,
  configFile: false,
  logLevel: 'error',
  esbuild: { jsx: 'automatic' },
  resolve: {
    alias: [
      { find: '@web', replacement: path.join(web, 'src') },
      { find: /^(react|react-dom)(\/.*)?$/, replacement: path.join(web, 'node_modules') + '/$1$2' },
    ],
  },
  server: { port: 0, host: '127.0.0.1', fs: { allow: [here, web] } },
  optimizeDeps: { entries: [path.join(here, 'harness.tsx')] },
  cacheDir: path.join(web, 'node_modules/.vite-bench'),
});
await server.listen();
const url = server.resolvedUrls.local[0];
const browser = await chromium.launch({ executablePath: process.env.ZEVRINDB_CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (err) => console.error('page error:', err.message));
  await page.goto(url);
  await page.waitForFunction(() => window.gridBench !== undefined, null, { timeout: 60_000 });
  const frames = 240;
  const small = await page.evaluate((n) => window.gridBench.scroll(200, n), frames);
  const large = await page.evaluate((n) => window.gridBench.scroll(100_000, n), frames);
  const paint = await page.evaluate(() => window.gridBench.firstPaint(100_000));
  const fmt = (x) => x.toFixed(2);
  console.log(`scroll frame median: 200 rows ${fmt(small.median)} ms, 100,000 rows ${fmt(large.median)} ms, ratio ${fmt(large.median / small.median)}`);
  console.log(`scroll frame p95:    200 rows ${fmt(small.p95)} ms, 100,000 rows ${fmt(large.p95)} ms, ratio ${fmt(large.p95 / small.p95)}`);
  console.log(`100,000-row answer: JSON.parse ${fmt(paint.parseMs)} ms, answer to first paint ${fmt(paint.paintMs)} ms, ratio ${fmt(paint.paintMs / paint.parseMs)}`);
} finally {
  await browser.close();
  await server.close();
}
