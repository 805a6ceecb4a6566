// Graph benchmark (not a test): layout plus first paint of a 1000-table graph
// answer against JSON.parse of the same text, in one run.
// Run from the repository root: node bench/web-graph/run.mjs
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
  await page.waitForFunction(() => window.graphBench !== undefined, null, { timeout: 60_000 });
  const r = await page.evaluate(() => window.graphBench.firstPaint(1000));
  const fmt = (x) => x.toFixed(2);
  console.log(`1000-table graph answer: JSON.parse ${fmt(r.parseMs)} ms, layout and first paint ${fmt(r.paintMs)} ms, ratio ${fmt(r.paintMs / r.parseMs)}`);
} finally {
  await browser.close();
  await server.close();
}
