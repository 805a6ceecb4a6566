// Serves a benchmark folder's harness.tsx (with the front-end's sources as
// "@web") through Vite and opens it in Chromium; `measure(page)` runs once the
// page defines `globalName`. `report` prints the medians of the rounds, as
// Google Benchmark JSON with --json (for scripts/bench) or as lines.
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');

export async function runHarness(here, globalName, measure) {
  // The program serves a production build: React's development checks would
  // dominate the figures.
  process.env.NODE_ENV = 'production';
  const require = createRequire(path.join(web, 'package.json'));
  const { createServer } = await import(require.resolve('vite'));
  const playwright = await import(require.resolve('playwright-core'));
  const chromium = playwright.chromium ?? playwright.default.chromium;
  const server = await createServer({
    root: here,
    configFile: false,
    mode: 'production',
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
    cacheDir: path.join(web, 'node_modules/.vite-bench-production'),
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

export const jsonWanted = () => process.argv.includes('--json');

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// `figures`: [{ name, rounds: [{ counter: value, ... }, ...] }]; every round
// holds the same counters.
export function report(figures) {
  const benchmarks = figures.map(({ name, rounds }) => {
    const counters = Object.fromEntries(Object.keys(rounds[0]).map((k) => [k, median(rounds.map((r) => r[k]))]));
    return { name: `${name}_median`, run_name: name, run_type: 'aggregate', aggregate_name: 'median', repetitions: rounds.length, ...counters };
  });
  if (jsonWanted()) {
    console.log(JSON.stringify({ benchmarks }, null, 1));
    return;
  }
  for (const b of benchmarks) {
    const counters = Object.entries(b)
      .filter(([k, v]) => typeof v === 'number' && k !== 'repetitions')
      .map(([k, v]) => `${k} ${Number.isInteger(v) ? v : v.toFixed(2)}`);
    console.log(`${b.run_name} (median of ${b.repetitions}): ${counters.join(', ')}`);
  }
}
