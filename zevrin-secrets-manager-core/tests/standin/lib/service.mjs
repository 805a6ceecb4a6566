// The request side of the stand-in: envelope checks, binding, fault modes and
// the endpoints, plus attachment downloads and upload slots.

import crypto from 'node:crypto';

import {
  b64,
  b64url,
  fromStandardPadded,
  gcmOpen,
  gcmSeal,
  hmacSha512,
  openSealed,
  sha256Hex,
  verifySignature,
} from './ciphers.mjs';
import { checkForm, REQUESTS } from './forms.mjs';
import { Refusal } from './vault.mjs';

const REGISTERED_CLIENT_VERSIONS = new Set(['mr17.2.0']);
const MAX_SIGNATURE_BYTES = 72;
const SEALED_KEY_BYTES = 65 + 12 + 32 + 16;

const utf8 = new TextDecoder('utf-8', { fatal: true });

// A request log keeps its latest entries only: each holds the decrypted
// payload, and a benchmark's thousands of requests would otherwise grow the
// heap until garbage collection costs more than the requests. It is cut back
// once it holds a quarter more, not on every request (which moved the whole
// array each time); readers take the latest LOG_LIMIT with latestEntries.
const LOG_LIMIT = 2000;

function logEntry(log, entry) {
  log.push(entry);
  if (log.length >= LOG_LIMIT + LOG_LIMIT / 4) log.splice(0, log.length - LOG_LIMIT);
}

export const latestEntries = (log) => (log.length > LOG_LIMIT ? log.slice(-LOG_LIMIT) : log);

// The path of a request target; the URL parser only for one it could change
// (dot segments, escapes), which the client's requests never hold.
function pathOf(target) {
  const end = target.search(/[?#]/);
  const path = end < 0 ? target : target.slice(0, end);
  return /^\/[\w\/-]*$/.test(path) ? path : new URL(target, 'https://stand-in').pathname;
}

function sendJson(res, status, value) {
  const body = Buffer.from(typeof value === 'string' ? value : JSON.stringify(value));
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length });
  res.end(body);
}

// {fields, file} of a multipart/form-data body, or null when it is not one.
function parseMultipart(contentType, body) {
  const match = /^multipart\/form-data;\s*boundary=("?)([^";]+)\1$/i.exec(contentType ?? '');
  if (!match) return null;
  const delimiter = Buffer.from(`--${match[2]}`);
  const fields = {};
  let file = null;
  let start = body.indexOf(delimiter);
  if (start !== 0) return null;
  for (;;) {
    start += delimiter.length;
    if (body.subarray(start, start + 2).toString() === '--') return { fields, file };
    if (body.subarray(start, start + 2).toString() !== '\r\n') return null;
    const next = body.indexOf(delimiter, start);
    if (next < 0) return null;
    const part = body.subarray(start + 2, next - 2); // without the CRLF on both sides
    const split = part.indexOf('\r\n\r\n');
    if (split < 0) return null;
    const headers = part.subarray(0, split).toString();
    const name = /content-disposition:\s*form-data;\s*name="([^"]*)"/i.exec(headers)?.[1];
    if (name === undefined) return null;
    const value = part.subarray(split + 4);
    if (name === 'file') file = value;
    else fields[name] = value.toString();
    start = next;
  }
}

function sendBytes(res, status, body) {
  res.writeHead(status, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
  res.end(body);
}

export class Service {
  // serverKeys: Map key id -> {d, point}; label: the client-identifier label.
  constructor({ serverKeys, label }) {
    this.serverKeys = serverKeys;
    this.label = label;
    this.proxyPorts = new Set(); // local ports of the proxy's tunnels into the HTTPS port
    this.hanging = new Set();
    this.usage = { connections: 0, requests: 0 }; // kept across resets, for benchmarks
    this.reset();
  }

  reset() {
    this.apps = new Map();
    this.tokens = new Map(); // client id -> {app, secret, state, publicKey}
    this.files = new Map(); // file uid -> app
    this.unmatched = [];
    this.sequence = 0;
    for (const res of this.hanging) res.destroy();
    this.hanging.clear();
  }

  issueToken(app, region = 'US') {
    const secret = crypto.randomBytes(32);
    const clientId = b64(hmacSha512(secret, Buffer.from(this.label)));
    this.tokens.set(clientId, { app, secret, state: 'issued', publicKey: null });
    return { token: `${region}:${b64url(secret)}`, secret: b64url(secret), client_id: clientId };
  }

  tokenState(app) {
    return [...this.tokens.entries()]
      .filter(([, t]) => t.app === app)
      .map(([clientId, t]) => ({ client_id: clientId, state: t.state, public_key: t.publicKey && b64(t.publicKey) }));
  }

  // The first fault of the application that applies to `endpoint`, counted down.
  takeFault(app, endpoint) {
    const index = app.faults.findIndex((f) => f.endpoint === '*' || f.endpoint === endpoint);
    if (index < 0) return null;
    const fault = app.faults[index];
    if (fault.count !== 'always' && --fault.count <= 0) app.faults.splice(index, 1);
    return fault;
  }

  // Answers a fault that replaces the answer; false for one that changes it.
  answerFault(fault, res) {
    switch (fault.type) {
      case 'answer':
        res.writeHead(fault.status, { 'Content-Type': fault.content_type ?? 'application/json', ...(fault.headers ?? {}) });
        res.end(fault.body ?? '');
        return true;
      case 'hang':
        this.hanging.add(res);
        res.on('close', () => this.hanging.delete(res));
        return true;
      case 'drop':
        res.socket.destroy();
        return true;
      case 'garbage':
        sendBytes(res, 200, crypto.randomBytes(fault.length ?? 64));
        return true;
      case 'empty':
        sendBytes(res, 200, Buffer.alloc(0));
        return true;
      default:
        return false;
    }
  }

  keyError(res, form, keyId) {
    sendJson(res, 401, form === 'result_code' ? { result_code: 'key', key_id: keyId } : { error: 'key', key_id: Number(keyId) });
  }

  handle(req, res, body) {
    ++this.usage.requests;
    const path = pathOf(req.url);
    if (req.method === 'GET' && path.startsWith('/files/')) return this.download(req, res, path.slice('/files/'.length));
    if (req.method === 'POST' && path.startsWith('/upload/')) return this.upload(req, res, body, path.slice('/upload/'.length));
    const match = /^\/api\/rest\/sm\/v1\/(\w+)$/.exec(path);
    if (req.method !== 'POST' || !match || !REQUESTS[match[1]]) {
      return sendJson(res, 404, { result_code: 'not_found', message: `No such endpoint: ${req.method} ${path}` });
    }
    const name = match[1];
    const headerPairs = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) headerPairs.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    const entry = {
      seq: ++this.sequence,
      endpoint: name,
      host: req.headers.host,
      headers: headerPairs,
      key_id: req.headers.publickeyid ?? null,
      transmission_key: req.headers.transmissionkey ?? null,
      signature: req.headers.authorization ?? null,
      body_sha256: sha256Hex(body),
      body_length: body.length,
      via_proxy: this.proxyPorts.has(req.socket.remotePort),
      payload: null,
      signature_verdict: 'not checked',
      answer_status: null,
    };
    let log = this.unmatched;
    const finish = (status) => {
      entry.answer_status = status;
      logEntry(log, entry);
    };
    const refuse = (status, code, message) => {
      entry.refusal = message;
      finish(status);
      sendJson(res, status, { result_code: code, message });
    };

    const sealed = fromStandardPadded(req.headers.transmissionkey);
    const signatureMatch = /^Signature (\S+)$/.exec(req.headers.authorization ?? '');
    const signature = signatureMatch && fromStandardPadded(signatureMatch[1]);
    if (!entry.key_id) return refuse(400, 'bad_request', 'PublicKeyId header missing');
    if (!sealed) return refuse(400, 'bad_request', 'TransmissionKey is not standard padded base64');
    if (sealed.length !== SEALED_KEY_BYTES) return refuse(400, 'bad_request', `TransmissionKey holds ${sealed.length} bytes`);
    if (!signature || signature.length === 0 || signature.length > MAX_SIGNATURE_BYTES) {
      return refuse(400, 'bad_request', 'Authorization is not a signature in standard padded base64');
    }
    if (req.headers['content-type'] !== 'application/octet-stream') return refuse(400, 'bad_request', 'wrong Content-Type');

    const serverKey = this.serverKeys.get(entry.key_id);
    if (!serverKey) {
      finish(401);
      return this.keyError(res, 'error', '10');
    }
    const transmissionKey = openSealed(serverKey.d, sealed);
    if (!transmissionKey || transmissionKey.length !== 32) {
      return refuse(400, 'bad_request', 'The transmission key does not open with that key id');
    }
    const plaintext = gcmOpen(transmissionKey, body);
    if (!plaintext) return refuse(400, 'bad_request', 'The body does not open with the transmission key');
    let text;
    try {
      text = utf8.decode(plaintext);
    } catch {
      return refuse(400, 'bad_request', 'The payload is not UTF-8');
    }
    entry.payload = text;
    const form = checkForm(name, text);
    if (form.error) return refuse(400, 'bad_request', form.error);
    const payload = form.payload;
    if (!/^mr\d+\.\d+\.\d+$/.test(payload.clientVersion)) return refuse(400, 'bad_request', 'malformed clientVersion');
    if (!REGISTERED_CLIENT_VERSIONS.has(payload.clientVersion)) {
      entry.refusal = 'unregistered client version';
      finish(403);
      return sendJson(res, 403, {
        result_code: 'invalid_client_version',
        additional_info: `Client version ${payload.clientVersion} is not registered`,
      });
    }

    const token = this.tokens.get(payload.clientId);
    if (!token) return refuse(403, 'invalid_client', 'The client id is not registered');
    const app = token.app;
    log = app.log;

    if (app.acceptedKeyIds && !app.acceptedKeyIds.includes(entry.key_id)) {
      entry.refusal = 'key id not accepted';
      finish(401);
      return this.keyError(res, app.keyErrorForm, app.acceptedKeyIds[0]);
    }

    // A request carrying "publicKey" is verified with that key, any other
    // with the key the binding registered.
    const offered = payload.publicKey ?? null;
    let point = token.publicKey;
    if (offered !== null) {
      point = fromStandardPadded(offered);
      if (!point || point.length !== 65) return refuse(400, 'bad_request', 'publicKey is not a 65-byte point');
    }
    if (!point) return refuse(403, 'invalid_client', 'The client has not registered a public key');
    const valid = verifySignature(point, Buffer.concat([sealed, body]), signature);
    entry.signature_verdict = valid ? 'valid' : 'invalid';
    if (!valid) return refuse(401, 'invalid_signature', 'The signature does not verify');

    const fault = this.takeFault(app, name);
    if (fault && this.answerFault(fault, res)) {
      entry.fault = fault.type;
      return finish(fault.type === 'answer' ? fault.status : fault.type === 'garbage' || fault.type === 'empty' ? 200 : null);
    }

    let binding = false;
    if (offered !== null) {
      if (token.state === 'final') return refuse(403, 'invalid_client', 'The one-time token has already been used');
      token.publicKey = point;
      token.state = 'registered';
      binding = true;
    } else {
      token.state = 'final';
    }

    const host = (req.headers.host ?? '').replace(/:\d+$/, '');
    let answer;
    switch (name) {
      case 'get_secret':
        answer = app.secretsAnswer(payload, host);
        break;
      case 'get_folders':
        answer = app.foldersAnswer();
        break;
      default: {
        // Writes answer with {status, body} or throw a refusal {status, code, message}.
        let written;
        try {
          written = app.write(name, payload, host);
        } catch (refusal) {
          if (!(refusal instanceof Refusal)) throw refusal;
          return refuse(refusal.status, refusal.code, refusal.message);
        }
        if (fault?.type === 'patch') {
          entry.fault = 'patch';
          written = { ...(written ?? {}), ...(fault.set ?? {}) };
          for (const member of fault.remove ?? []) delete written[member];
        }
        finish(200);
        return sendBytes(res, 200, written === null ? Buffer.alloc(0) : gcmSeal(transmissionKey, Buffer.from(JSON.stringify(written))));
      }
    }
    if (binding) {
      answer.encryptedAppKey = b64url(gcmSeal(token.secret, app.appKey));
      answer.appOwnerPublicKey = b64url(app.owner.point);
    }
    if (fault?.type === 'patch') {
      entry.fault = 'patch';
      Object.assign(answer, fault.set ?? {});
      for (const member of fault.remove ?? []) delete answer[member];
    }
    finish(200);
    sendBytes(res, 200, gcmSeal(transmissionKey, Buffer.from(JSON.stringify(answer))));
  }

  // The upload slot that an "add_file" answer named: a multipart form whose
  // fields must equal the slot's parameters and whose "file" part must be the
  // announced number of bytes, sealed under the file key.
  upload(req, res, body, token) {
    const app = [...this.apps.values()].find((a) => a.uploads.has(token));
    if (!app) return sendJson(res, 404, { result_code: 'not_found', message: 'No such upload slot' });
    const slot = app.uploads.get(token);
    const entry = { seq: ++this.sequence, endpoint: 'upload', file_uid: slot.fileUid, answer_status: null };
    logEntry(app.log, entry);
    const fault = this.takeFault(app, 'upload');
    if (fault && this.answerFault(fault, res)) {
      entry.fault = fault.type;
      entry.answer_status = fault.status ?? null;
      return;
    }
    const reject = (message) => {
      entry.answer_status = 400;
      entry.refusal = message;
      sendJson(res, 400, { message });
    };
    const form = parseMultipart(req.headers['content-type'], body);
    if (!form) return reject('not a multipart form');
    entry.fields = form.fields;
    entry.file_bytes = form.file?.length ?? null;
    const expected = JSON.stringify(Object.entries(slot.parameters).sort());
    if (JSON.stringify(Object.entries(form.fields).sort()) !== expected) return reject('the form fields differ from the parameters');
    if (!form.file || form.file.length !== slot.fileSize) return reject('the file part is not fileSize bytes');
    const content = gcmOpen(slot.key, form.file);
    if (!content) return reject('the file part does not open with the file key');
    this.files.set(app.completeUpload(token, content), app);
    entry.answer_status = 204;
    res.writeHead(204);
    res.end();
  }

  // An attachment's content, sealed under its file key.
  download(req, res, uid) {
    const app = this.files.get(uid);
    const file = app?.files.get(uid);
    if (!file) return sendJson(res, 404, { result_code: 'not_found', message: 'No such file' });
    const entry = {
      seq: ++this.sequence,
      endpoint: 'download',
      host: req.headers.host,
      file_uid: uid,
      via_proxy: this.proxyPorts.has(req.socket.remotePort),
      answer_status: 200,
    };
    logEntry(app.log, entry);
    const fault = this.takeFault(app, 'download');
    if (fault && this.answerFault(fault, res)) {
      entry.fault = fault.type;
      entry.answer_status = fault.status ?? null;
      return;
    }
    sendBytes(res, 200, gcmSeal(file.key, file.content));
  }
}
