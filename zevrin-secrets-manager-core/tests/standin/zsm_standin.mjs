// A local stand-in for the secrets-manager service, for tests only.
//
//   node zsm_standin.mjs --info <file> [--dir <dir>]
//
// Listens on loopback only: an HTTPS port for requests and downloads (its
// certificate comes from a throw-away CA made with openssl at start), a CONNECT
// proxy that checks basic authentication, and a plain-HTTP control port (see
// lib/control.mjs). It writes its ports, CA file, public keys, region hosts
// and label to the info file, then prints "PORT <control port>" and nothing
// else on standard output.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';

import { b64url, newKeyPair } from './lib/ciphers.mjs';
import { controlHandler } from './lib/control.mjs';
import { Service } from './lib/service.mjs';

const REGIONS = ['US', 'EU', 'AU', 'GOV', 'JP', 'CA'];
const HOSTS = REGIONS.map((r) => `${r.toLowerCase()}.zsm-standin.test`);
const MAX_BODY = 64 * 1024 * 1024;

function argument(name) {
  const index = process.argv.indexOf(name);
  return index > 0 ? process.argv[index + 1] : undefined;
}

const infoFile = argument('--info');
if (!infoFile) {
  process.stderr.write('usage: node zsm_standin.mjs --info <file> [--dir <dir>]\n');
  process.exit(2);
}
const ownDir = !argument('--dir');
const dir = argument('--dir') ?? fs.mkdtempSync(path.join(os.tmpdir(), 'zsm-standin-'));
fs.mkdirSync(dir, { recursive: true });

function cleanup() {
  if (ownDir) fs.rmSync(dir, { recursive: true, force: true });
}
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(signal, () => {
    cleanup();
    process.exit(0);
  });
}

function makeCertificate() {
  const file = (name) => path.join(dir, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const curve = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl('req', '-x509', ...curve, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '3',
    '-subj', '/CN=ZSM stand-in throw-away CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', ...curve, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=zsm-standin');
  const sans = [...HOSTS.map((h) => `DNS:${h}`), 'IP:127.0.0.1'].join(',');
  fs.writeFileSync(file('server.ext'),
    `subjectAltName=${sans}\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n`);
  openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
    '-CAcreateserial', '-out', file('server.pem'), '-days', '3', '-extfile', file('server.ext'));
  return { caFile: file('ca.pem'), key: fs.readFileSync(file('server.key')), cert: fs.readFileSync(file('server.pem')) };
}

// Ids "1" to "7" share a key pair, "8" has its own, "9" to "18" one each.
function makeServerKeys() {
  const slots = Array.from({ length: 12 }, () => newKeyPair());
  const keys = new Map();
  for (let id = 1; id <= 18; ++id) keys.set(String(id), slots[id <= 7 ? 0 : id - 7]);
  return { slots, keys };
}

function makeLabel() {
  const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ_';
  const tail = Array.from(crypto.randomBytes(20), (b) => letters[b % letters.length]).join('');
  return `ZSM_STANDIN_${tail}`;
}

function collect(req, limit, done) {
  const chunks = [];
  let size = 0;
  req.on('data', (chunk) => {
    size += chunk.length;
    if (size > limit) {
      req.socket.destroy();
      return;
    }
    chunks.push(chunk);
  });
  req.on('end', () => done(Buffer.concat(chunks)));
}

const listen = (server) => new Promise((resolve, reject) => {
  server.once('error', reject);
  server.listen(0, '127.0.0.1', () => resolve(server.address().port));
});

const certificate = makeCertificate();
const { slots, keys } = makeServerKeys();
const label = makeLabel();
const service = new Service({ serverKeys: keys, label });

const serviceServer = https.createServer({ key: certificate.key, cert: certificate.cert }, (req, res) => {
  collect(req, MAX_BODY, (body) => {
    try {
      service.handle(req, res, body);
    } catch (error) {
      process.stderr.write(`zsm stand-in: ${error.stack}\n`);
      if (!res.headersSent) res.writeHead(500, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ result_code: 'internal', message: error.message }));
    }
  });
});
serviceServer.on('secureConnection', () => ++service.usage.connections);
const httpsPort = await listen(serviceServer);

const proxyUser = 'zsm-proxy-user';
const proxyPassword = b64url(crypto.randomBytes(12));
const proxyLog = [];
const proxyServer = http.createServer((req, res) => {
  res.writeHead(405);
  res.end();
});
proxyServer.on('connect', (req, client, head) => {
  const expected = `Basic ${Buffer.from(`${proxyUser}:${proxyPassword}`).toString('base64')}`;
  const offered = req.headers['proxy-authorization'];
  const user = offered?.startsWith('Basic ') ? Buffer.from(offered.slice(6), 'base64').toString().split(':')[0] : null;
  const accepted = offered === expected;
  proxyLog.push({ target: req.url, user, verdict: accepted ? 'accepted' : offered ? 'wrong credentials' : 'no credentials' });
  client.on('error', () => {});
  if (!accepted) {
    client.end('HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm="zsm-standin"\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  // Every target is tunnelled to the HTTPS port, whatever host it names.
  const upstream = net.connect(httpsPort, '127.0.0.1', () => {
    const port = upstream.localPort;
    service.proxyPorts.add(port);
    upstream.on('close', () => service.proxyPorts.delete(port));
    client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    if (head.length) upstream.write(head);
    upstream.pipe(client);
    client.pipe(upstream);
  });
  upstream.on('error', () => client.destroy());
});
const proxyPort = await listen(proxyServer);

const control = controlHandler(service, proxyLog);
const controlServer = http.createServer((req, res) => collect(req, MAX_BODY, (body) => control(req, res, body)));
const controlPort = await listen(controlServer);

const info = {
  https_port: httpsPort,
  proxy_port: proxyPort,
  control_port: controlPort,
  ca_file: certificate.caFile,
  proxy_user: proxyUser,
  proxy_password: proxyPassword,
  regions: REGIONS,
  region_hosts: HOSTS,
  server_keys: slots.map((k) => b64url(k.point)),
  public_keys: Object.fromEntries([...keys].map(([id, k]) => [id, b64url(k.point)])),
  label,
};
const partial = `${infoFile}.partial`;
fs.writeFileSync(partial, JSON.stringify(info, null, 2));
fs.renameSync(partial, infoFile);
process.stdout.write(`PORT ${controlPort}\n`);
