// After a build: the script the page starts from must stay small, so the
// connect page paints before the editor, grid and settings code arrives.
// Prints the entry chunk and what the page preloads with it; fails above the limit.
import { readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const FIRST_CHUNK_LIMIT = 300_000;

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const html = readFileSync(path.join(dist, 'index.html'), 'utf8');
const entry = /<script type="module"[^>]*src="([^"]+)"/.exec(html)?.[1];
if (!entry) {
  console.error('first chunk: dist/index.html starts no module script');
  process.exit(1);
}
const preloads = [...html.matchAll(/<link rel="modulepreload"[^>]*href="([^"]+)"/g)].map((m) => m[1]);
const size = (url) => statSync(path.join(dist, url.replace(/^\//, ''))).size;
const kb = (n) => `${(n / 1000).toFixed(1)} kB`;
const entrySize = size(entry);
const withPreloads = preloads.reduce((n, url) => n + size(url), entrySize);
console.log(`first chunk ${entry}: ${kb(entrySize)} (limit ${kb(FIRST_CHUNK_LIMIT)}); with its ${preloads.length} preloaded chunk(s): ${kb(withPreloads)}`);
if (entrySize >= FIRST_CHUNK_LIMIT) {
  console.error(`first chunk: ${entry} is ${kb(entrySize)}, over the ${kb(FIRST_CHUNK_LIMIT)} limit; load more of the page on demand`);
  process.exit(1);
}
