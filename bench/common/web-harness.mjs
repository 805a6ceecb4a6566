// Serves a benchmark folder's harness.tsx (with the front-end's sources as
// "@web") through Vite and opens it in Chromium; `measure(page)` runs once the
// page defines `globalName`.
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');

export async function runHarness(here, globalName, measure) {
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
    await page.waitForFunction((name) => window[name] !== undefined, globalName, { timeout: 60_000 });
    await measure(page);
  } finally {
    await browser.close();
    await server.close();
  }
}
