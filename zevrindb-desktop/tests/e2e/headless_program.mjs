// Starts a desktop program with --headless under a fresh HOME and waits for
// the address line it prints.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

// { program, home, line, log() }; `extraEnv` adds to the inherited environment.
export async function startHeadless(programPath, extraEnv = {}) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-browser-'));
  const env = { ...process.env, HOME: home, NO_COLOR: '1', ...extraEnv };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'ZEVRINDB_DATA_DIR', 'ZEVRINDB_LOG', 'XDG_DATA_HOME', 'XDG_STATE_HOME']) delete env[name];
  const program = spawn(programPath, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  program.stderr.on('data', (chunk) => {
    log += String(chunk);
  });
  const lines = createInterface({ input: program.stdout });
  const [line] = await Promise.race([
    once(lines, 'line'),
    once(program, 'exit').then(([status]) => {
      throw new Error(`${path.basename(programPath)} ended (status ${status}) before printing its address:\n${log}`);
    }),
  ]);
  assert.ok(line, 'no address line');
  return { program, home, line, log: () => log };
}
