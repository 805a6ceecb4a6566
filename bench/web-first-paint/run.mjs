// First-paint benchmark (not a test): how long a fresh page takes until the
// connect page is on screen, for a built front-end, in Chromium with the CPU
// slowed 4× (a modest laptop). The page's API is a stub that answers at once,
// so the figure is the front-end's own: fetching, compiling and running its
// scripts up to the first paint of the connect page.
// Run from the repository root after `npm --prefix web run build`:
//   node bench/web-first-paint/run.mjs [dist folder ...]
// Several folders (an older build, then the current one) are measured in one run.
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const require = createRequire(path.join(web, 'package.json'));
const playwright = await import(require.resolve('playwright-core'));
const chromium = playwright.chromium ?? playwright.default.chromium;

const dists = process.argv.slice(2).length ? process.argv.slice(2) : [path.join(web, 'dist')];
const LOADS = 21;
const TYPES = { '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html', '.svg': 'image/svg+xml' };

function serve(dist) {
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname.startsWith('/api/')) {
      const body = url.pathname === '/api/health' ? { status: 'ok', version: '0.0.0', standalone: true } : url.pathname === '/api/lock' ? { locked: false } : { error: { code: 'NOT_FOUND', message: 'not here' } };
      res.writeHead(url.pathname === '/api/health' || url.pathname === '/api/lock' ? 200 : 404, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
      return;
    }
    let file = path.join(dist, url.pathname);
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = path.join(dist, 'index.html');
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const browser = await chromium.launch({ executablePath: process.env.ZEVRINDB_CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
const servers = await Promise.all(dists.map((d) => serve(path.resolve(d))));
try {
  const times = dists.map(() => []);
  // Loads alternate between the builds, so a busy machine slows them alike.
  for (let i = 0; i < LOADS; i++) {
    for (let d = 0; d < dists.length; d++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
      const page = await context.newPage();
      const cdp = await context.newCDPSession(page);
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
      await page.goto(`http://127.0.0.1:${servers[d].address().port}/`, { waitUntil: 'commit' });
      await page.waitForFunction(() => document.querySelector('[data-testid="connect-page"]') !== null, null, { timeout: 60_000, polling: 'raf' });
      times[d].push(await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now())))));
      await context.close();
    }
  }
  dists.forEach((dist, d) => {
    const sorted = times[d].sort((a, b) => a - b);
    console.log(`${dist}: connect page painted after ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms (median of ${LOADS}, CPU 4× slower), fastest ${sorted[0].toFixed(0)} ms`);
  });
} finally {
  await browser.close();
  await Promise.all(servers.map((s) => new Promise((r) => s.close(r))));
}
