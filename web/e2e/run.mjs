// Runs the browser tests, ZEVRINDB_E2E_JOBS files at a time (four unless set), the
// longest files first: started in name order, the two-to-three-minute files began
// last and ran alone at the end, a quarter of the stage on two cores.
// `node e2e/run.mjs [file ...]` runs only the files named.
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { run } from 'node:test';
import { spec, tap } from 'node:test/reporters';

const here = path.dirname(new URL(import.meta.url).pathname);
// Slowest first, as measured on two cores; files not listed follow by name.
const longest = [
  'settings_mcp.test.mjs',
  'design.test.mjs',
  'data_tab.test.mjs',
  'ai_chat.test.mjs',
  'connect_page.test.mjs',
  'broadcast.test.mjs',
  'graph_tab.test.mjs',
  'workspace_query.test.mjs',
];
const named = process.argv.slice(2).map((f) => path.resolve(f));
const all = named.length
  ? named
  : readdirSync(here)
      .filter((f) => f.endsWith('.test.mjs'))
      .sort((a, b) => {
        const ra = longest.indexOf(a);
        const rb = longest.indexOf(b);
        if (ra !== rb) return (ra < 0 ? longest.length : ra) - (rb < 0 ? longest.length : rb);
        return a < b ? -1 : a > b ? 1 : 0;
      })
      .map((f) => path.join(here, f));

const jobs = Number(process.env.ZEVRINDB_E2E_JOBS || 4);
const stream = run({ files: all, concurrency: jobs });
stream.on('test:fail', () => {
  process.exitCode = 1;
});
stream.compose(process.stdout.isTTY ? spec : tap).pipe(process.stdout);
