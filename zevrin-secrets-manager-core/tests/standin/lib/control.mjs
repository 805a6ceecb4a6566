// The plain-HTTP control channel through which tests shape the stand-in and
// read what it saw. Every answer is JSON; errors are {"error": text} with 400
// or 404.
//
//   POST   /reset                              forget every application
//   POST   /seal                               {plaintext | plaintext_base64, key?, cipher?} -> {envelope, key}:
//                                              GCM (default) or CBC ("cbc") under the key (standard base64; a
//                                              fresh one when absent), the envelope in padded URL-safe base64
//   POST   /apps                               {title?, app_type?} -> {app_id}
//   POST   /apps/{app}/tokens                  {region?} -> {token, secret, client_id}
//   POST   /apps/{app}/folders                 {name, parent?, editable?, corrupt?, data?} -> {folder_uid}
//                                              (data false: the listing sends the folder without "data")
//   POST   /apps/{app}/folders/{uid}/parent    {parent}: moves a folder, cycles allowed
//   POST   /apps/{app}/records                 {data, folder?, editable?, revision?, links?, corrupt?} -> {record_uid}
//   POST   /apps/{app}/folders/{uid}/editable  {editable}
//   POST   /apps/{app}/records/{uid}/editable  {editable}
//   POST   /apps/{app}/records/{uid}/files     {name, title?, type?, content_base64} -> {file_uid}
//   POST   /apps/{app}/faults                  {faults?, accepted_key_ids?, key_error_form?, sub_folders_first?,
//                                                app_data_text?, app_data_corrupt?, create_folder_refusal?}
//   DELETE /apps/{app}/faults                  drops the pending faults
//   GET    /apps/{app}/log                     {requests: [...]}: what the service saw, payloads decrypted
//                                              (the latest 2,000 requests; the same for /unmatched-log)
//   GET    /apps/{app}/dump                    the application's vault in clear, with its tokens
//   GET    /unmatched-log                      requests that named no known client
//   GET    /proxy-log                          CONNECT attempts with their verdicts
//   GET    /usage                              {cpu_us, connections, requests}: the process's CPU time, TLS
//                                              connections accepted and requests served since start
//
// A fault is {endpoint ("*" for all, "download" for attachments, "upload" for
// upload slots), count (a number or "always"), type, ...}: "answer" {status,
// body, content_type?, headers?}, "hang", "drop", "garbage" {length?},
// "empty", "patch" {set?, remove?} (on answers of reads and writes).

import { b64, b64urlPadded, cbcSeal, gcmSeal, randomKey } from './ciphers.mjs';
import { latestEntries } from './service.mjs';
import { App } from './vault.mjs';

function seal(input) {
  const key = input.key === undefined ? randomKey() : Buffer.from(input.key, 'base64');
  const plaintext = input.plaintext_base64 !== undefined
    ? Buffer.from(input.plaintext_base64, 'base64')
    : Buffer.from(String(input.plaintext ?? ''));
  const envelope = input.cipher === 'cbc' ? cbcSeal(key, plaintext) : gcmSeal(key, plaintext);
  return { envelope: b64urlPadded(envelope), key: b64(key) };
}

const FAULT_TYPES = new Set(['answer', 'hang', 'drop', 'garbage', 'empty', 'patch']);

function checkFault(fault) {
  if (fault === null || typeof fault !== 'object') throw new Error('a fault is an object');
  if (!FAULT_TYPES.has(fault.type)) throw new Error(`unknown fault type ${fault.type}`);
  const count = fault.count ?? 1;
  if (count !== 'always' && !(Number.isInteger(count) && count > 0)) throw new Error('count is a positive integer or "always"');
  if (fault.type === 'answer' && !Number.isInteger(fault.status)) throw new Error('an answer fault needs a status');
  return { endpoint: '*', ...fault, count };
}

export function controlHandler(service, proxyLog) {
  return (req, res, body) => {
    const reply = (status, value) => {
      const text = JSON.stringify(value);
      res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
      res.end(text);
    };
    try {
      const input = body.length ? JSON.parse(body.toString('utf8')) : {};
      const parts = new URL(req.url, 'http://control').pathname.split('/').filter(Boolean);
      const route = `${req.method} /${parts.map((p, i) => (i === 1 || i === 3 ? ':' : p)).join('/')}`;
      const app = parts[0] === 'apps' && parts[1] ? service.apps.get(parts[1]) : null;
      if (parts[0] === 'apps' && parts[1] && !app) return reply(404, { error: `no application ${parts[1]}` });

      switch (route) {
        case 'POST /seal':
          return reply(200, seal(input));
        case 'POST /reset':
          service.reset();
          return reply(200, { ok: true });
        case 'POST /apps': {
          const created = new App(input);
          service.apps.set(created.id, created);
          return reply(200, { app_id: created.id });
        }
        case 'POST /apps/:/tokens':
          return reply(200, service.issueToken(app, input.region ?? 'US'));
        case 'POST /apps/:/folders':
          return reply(200, { folder_uid: app.addFolder(input).uid });
        case 'POST /apps/:/folders/:/parent':
          app.setParent(parts[3], input.parent ?? null);
          return reply(200, { ok: true });
        case 'POST /apps/:/folders/:/editable':
        case 'POST /apps/:/records/:/editable': {
          const item = (parts[2] === 'folders' ? app.folders : app.records).get(parts[3]);
          if (!item) return reply(404, { error: `no ${parts[2]} ${parts[3]}` });
          item.editable = input.editable !== false;
          return reply(200, { ok: true });
        }
        case 'POST /apps/:/records':
          return reply(200, { record_uid: app.addRecord(input).uid });
        case 'POST /apps/:/records/:/files': {
          const file = app.addFile(parts[3], input);
          service.files.set(file.uid, app);
          return reply(200, { file_uid: file.uid, url_path: `/files/${file.uid}` });
        }
        case 'POST /apps/:/faults': {
          const faults = (input.faults ?? []).map(checkFault);
          if ('accepted_key_ids' in input) app.acceptedKeyIds = input.accepted_key_ids;
          if ('key_error_form' in input) app.keyErrorForm = input.key_error_form;
          if ('sub_folders_first' in input) app.subFoldersFirst = input.sub_folders_first === true;
          if ('app_data_text' in input) app.appDataText = typeof input.app_data_text === 'string' ? input.app_data_text : null;
          if ('app_data_corrupt' in input) app.appDataCorrupt = input.app_data_corrupt === true;
          if ('create_folder_refusal' in input) app.createFolderRefusal = input.create_folder_refusal ?? null;
          app.faults.push(...faults);
          return reply(200, { ok: true });
        }
        case 'DELETE /apps/:/faults':
          app.faults = [];
          return reply(200, { ok: true });
        case 'GET /apps/:/log':
          return reply(200, { requests: latestEntries(app.log) });
        case 'GET /apps/:/dump':
          return reply(200, { ...app.dump(), tokens: service.tokenState(app) });
        case 'GET /unmatched-log':
          return reply(200, { requests: latestEntries(service.unmatched) });
        case 'GET /proxy-log':
          return reply(200, { attempts: proxyLog });
        case 'GET /usage': {
          const cpu = process.cpuUsage();
          return reply(200, { cpu_us: cpu.user + cpu.system, ...service.usage });
        }
        default:
          return reply(404, { error: `no route ${req.method} ${req.url}` });
      }
    } catch (error) {
      return reply(400, { error: error.message });
    }
  };
}
