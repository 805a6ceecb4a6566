// Starts the scripted Oracle peer (../peer/oracle_peer.py) as its own process
// and follows the events it reports.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const peerScript = join(dirname(fileURLToPath(import.meta.url)), '..', 'peer', 'oracle_peer.py');
// The interpreter the C++ fixtures use, which has Debian's python3-cryptography.
const python = process.env.ZEVRINDB_TEST_PYTHON || '/usr/bin/python3';
const deadlineMs = 20000;

export const walletPassword = 'Wallet#Pass1';

// The steps of a session that logs on with `password` and then serves `answers`.
export function serving(answers, { password = 'tiger', session = {}, serve = {} } = {}) {
  return [
    { op: 'connect' },
    { op: 'accept' },
    { op: 'session', password, ...session },
    { op: 'serve', answers, ...serve },
  ];
}

export async function startPeer(scenario, { tls } = {}) {
  const certDir = mkdtempSync(join(tmpdir(), 'oracle-peer-'));
  const args = [peerScript, '--scenario', JSON.stringify(scenario), '--wallet-password', walletPassword];
  if (tls) args.push('--tls', tls, '--cert-dir', certDir);
  const child = spawn(python, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const events = [];
  const waiters = [];
  let exited = false;
  const settle = () => {
    for (const w of waiters.splice(0)) w();
  };
  let portResolve;
  const portReady = new Promise((resolve) => { portResolve = resolve; });
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (line.startsWith('PORT ')) portResolve(Number(line.slice(5)));
    else if (line.startsWith('EVENT ')) events.push(JSON.parse(line.slice(6)));
    settle();
  });
  child.on('exit', () => { exited = true; portResolve(null); settle(); });

  const port = await withDeadline(portReady, 'the peer to print its port');
  if (port === null) throw new Error(`the Oracle peer did not start: ${stderr}`);

  let cursor = 0;
  return {
    port,
    certDir,
    connectString: `${tls ? 'tcps' : 'tcp'}://127.0.0.1:${port}/FREEPDB1`,
    // The next event of `kind` after the ones already taken; a peer error
    // reported first fails with the peer's reason.
    async event(kind) {
      const started = Date.now();
      for (;;) {
        while (cursor < events.length) {
          const e = events[cursor++];
          if (e.kind === kind) return e;
          if (e.kind === 'error') throw new Error(`peer error: ${e.message}`);
        }
        if (exited) throw new Error(`the peer exited before reporting ${kind}: ${stderr}`);
        const left = deadlineMs - (Date.now() - started);
        if (left <= 0) throw new Error(`the peer never reported ${kind}`);
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, left);
          waiters.push(() => { clearTimeout(timer); resolve(); });
        });
      }
    },
    errors() {
      return events.filter((e) => e.kind === 'error').map((e) => e.message);
    },
    stop() {
      child.kill();
      rmSync(certDir, { recursive: true, force: true });
    },
  };
}

function withDeadline(promise, what) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), deadlineMs);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}
