// First-paint benchmark (not a test): how long a fresh page takes until the
// connect page is on screen, for a built front-end, in Chromium with the CPU
// slowed 4× (a modest laptop), the median of 21 loads. The page's API is a stub that answers at once,
// so the figure is the front-end's own: fetching, compiling and running its
// scripts up to the first paint of the connect page. Files go out brotli- or
// gzip-compressed where the build wrote such a copy and the browser takes it,
// as the program serves them; the bytes sent for one load are the first-load
// figure, against a 160 KB budget.
// goal: vs_budget <= 1
// Run from the repository root after `npm --prefix web run build`:
//   node bench/web-first-paint/run.mjs [--json] [dist folder ...]
// Several folders (an older build, then the current one) are measured in one run.
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { report } from '../common/web-harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const require = createRequire(path.join(web, 'package.json'));
const playwright = await import(require.resolve('playwright-core'));
const chromium = playwright.chromium ?? playwright.default.chromium;

const folders = process.argv.slice(2).filter((a) => a !== '--json');
const dists = folders.length ? folders : [path.join(web, 'dist')];
const BUDGET_KB = 160;
const LOADS = 21;
const TYPES = { '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html', '.svg': 'image/svg+xml' };

function serve(dist, sent) {
  const server = createServer((req, res) => {
    const write = res.write.bind(res);
    const end = res.end.bind(res);
    res.write = (chunk, ...rest) => ((sent.bytes += chunk?.length ?? 0), write(chunk, ...rest));
    res.end = (chunk, ...rest) => ((sent.bytes += typeof chunk === 'function' ? 0 : (chunk?.length ?? 0)), end(chunk, ...rest));
    const url = new URL(req.url, 'http://x');
    if (url.pathname.startsWith('/api/')) {
      const body = url.pathname === '/api/health' ? { status: 'ok', version: '0.0.0', standalone: true } : url.pathname === '/api/lock' ? { locked: false } : { error: { code: 'NOT_FOUND', message: 'not here' } };
      res.writeHead(url.pathname === '/api/health' || url.pathname === '/api/lock' ? 200 : 404, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
      return;
    }
    let file = path.join(dist, url.pathname);
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = path.join(dist, 'index.html');
    const accepted = String(req.headers['accept-encoding'] ?? '');
    const encoding = [['br', '.br'], ['gzip', '.gz']].find(([name, ext]) => accepted.includes(name) && existsSync(file + ext));
    const headers = { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' };
    if (encoding) headers['content-encoding'] = encoding[0];
    res.writeHead(200, headers);
    res.end(readFileSync(encoding ? file + encoding[1] : file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const browser = await chromium.launch({ executablePath: process.env.ZEVRINDB_CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
const sent = dists.map(() => ({ bytes: 0 }));
const servers = await Promise.all(dists.map((d, i) => serve(path.resolve(d), sent[i])));
try {
  const rounds = dists.map(() => []);
  // Loads alternate between the builds, so a busy machine slows them alike.
  for (let i = 0; i < LOADS; i++) {
    for (let d = 0; d < dists.length; d++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
      const page = await context.newPage();
      const cdp = await context.newCDPSession(page);
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
      sent[d].bytes = 0;
      await page.goto(`http://127.0.0.1:${servers[d].address().port}/`, { waitUntil: 'commit' });
      await page.waitForFunction(() => document.querySelector('[data-testid="connect-page"]') !== null, null, { timeout: 60_000, polling: 'raf' });
      const paint = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))));
      // What the connect page fetched by then, the API's answers included.
      await page.waitForLoadState('load');
      const kb = sent[d].bytes / 1024;
      rounds[d].push({ paint_ms: paint, first_load_kb: kb, budget_kb: BUDGET_KB, vs_budget: kb / BUDGET_KB });
      await context.close();
    }
  }
  report(dists.map((dist, d) => ({ name: d === 0 ? 'BM_FirstPaintConnectPage' : `BM_FirstPaintConnectPage/${path.basename(path.resolve(dist))}`, rounds: rounds[d] })));
} finally {
  await browser.close();
  await Promise.all(servers.map((s) => new Promise((r) => s.close(r))));
}
