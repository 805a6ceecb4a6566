// @vitest-environment node
// The page's modules import one another without a cycle: a cycle makes the
// order in which modules start depend on which one a bundle loads first.
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

it('the import graph of src has no cycle', () => {
  const cli = path.join(webRoot, 'node_modules', 'madge', 'bin', 'cli.js');
  const run = spawnSync(process.execPath, [cli, '--circular', '--json', '--extensions', 'ts,tsx', 'src'], { cwd: webRoot, encoding: 'utf8' });
  expect(run.error).toBeUndefined();
  expect(JSON.parse(run.stdout)).toEqual([]);
}, 60_000);
