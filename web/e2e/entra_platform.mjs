// The scripted Microsoft identity platform of the engine's tests
// (zevrindb-auth/tests/peers/entra_token_stub.py), for browser tests: the
// program is pointed at it with ZEVRINDB_ENTRA_AUTHORITY, and a recording
// opener stands in for the system's URL handler.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { webRoot } from './browser.mjs';

const script = path.resolve(webRoot, '..', 'zevrindb-auth', 'tests', 'peers', 'entra_token_stub.py');

// Resolves to { authority, setIssue(issue), stop }: `issue` picks what the
// authorize endpoint does next ("ok", "denied", "error", ... as the script says).
export async function startIdentityPlatform() {
  const child = spawn('python3', [script], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const first = await Promise.race([
    once(lines, 'line').then(([line]) => line),
    once(child, 'exit').then(([code]) => {
      throw new Error(`the identity platform stand-in exited with status ${code}`);
    }),
  ]);
  const match = /^PORT (\d+)$/.exec(first);
  if (!match) throw new Error(`unexpected first line from the identity platform stand-in: ${first}`);
  // Each request prints a line; reading them keeps the pipe from filling.
  lines.on('line', () => undefined);
  const authority = `http://127.0.0.1:${match[1]}`;
  return {
    authority,
    async setIssue(issue) {
      const res = await fetch(`${authority}/script/issue`, { method: 'POST', body: issue });
      if (res.status !== 204) throw new Error(`the identity platform refused the issue ${issue}: ${res.status}`);
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await once(child, 'exit');
      }
    },
  };
}

// An opener (ZEVRINDB_OPENER) that records each address it is given, one a line.
export function recordingOpener() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-e2e-opener-'));
  const record = path.join(dir, 'opened.txt');
  const program = path.join(dir, 'opener.sh');
  writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(program, 0o755);
  const opened = () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean) : []);
  return {
    program,
    opened,
    // The next address after the `count` already seen, within the deadline.
    async next(count, timeoutMs = 30_000) {
      const deadline = Date.now() + timeoutMs;
      while (Date.now() < deadline) {
        const all = opened();
        if (all.length > count) return all[count];
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error(`the opener was not called within ${timeoutMs} ms`);
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}
